/*
 * Tests how the data root is chosen from an injected environment lookup, and that executableDir
 * gives the folder of the running program.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace halyx {
namespace {

TEST(DataRoot, LocalAppDataThenXdgThenHomeThenExecutableFolder) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::string root;
  };
  // Each case traces one fallback. An empty LOCALAPPDATA passes to XDG_DATA_HOME. A relative or
  // empty XDG_DATA_HOME passes to HOME plus .local/share. A relative or missing HOME ends at the
  // executable folder given as the second argument.
  const std::vector<Case> cases = {
      {{{"LOCALAPPDATA", "/portable"}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/portable"},
      {{{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/xdg"},
      {{{"XDG_DATA_HOME", "relative/xdg"}, {"HOME", "/home/u"}}, "/home/u/.local/share"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share"},
      {{{"HOME", "relative"}}, "/opt/halyx/bin"},
      {{}, "/opt/halyx/bin"},
  };
  for (const auto& c : cases) {
    // Unset names read as an empty string, the same as names that are set but empty.
    const Environment env = [&c](const std::string& name) {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? std::string() : found->second;
    };
    EXPECT_EQ(dataRoot(env, "/opt/halyx/bin"), std::filesystem::path(c.root)) << c.root;
  }
}

TEST(ExecutableDir, IsTheFolderOfTheRunningProgram) {
  const auto dir = executableDir();
  EXPECT_TRUE(dir.is_absolute());
  EXPECT_TRUE(std::filesystem::exists(dir / "halyx_tests")) << dir;
}

}  // namespace
}  // namespace halyx
