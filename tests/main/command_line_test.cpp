#include "main/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halyx {
namespace {

TEST(CommandLine, ReadsActionProfileAndUnknownOptions) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    std::string profile;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{}, Action::Run, "default", ""},
      {{"--profile", "work"}, Action::Run, "work", ""},
      {{"--print-config", "--profile", "work"}, Action::PrintConfig, "work", ""},
      {{"--profile", "--print-config"}, Action::Run, "--print-config", ""},
      {{"--profile", "--profile", "x"}, Action::Run, "x", ""},
      {{"--profile", "a", "b"}, Action::Run, "a", ""},
      {{"--help"}, Action::Help, "default", ""},
      {{"-h", "--version"}, Action::Help, "default", ""},
      {{"--version"}, Action::Version, "default", ""},
      {{"--verbose"}, Action::Run, "default", "unknown option --verbose (try --help)"},
      {{"--profile=work"}, Action::Run, "default", "unknown option --profile=work (try --help)"},
      {{"-x", "-y"}, Action::Run, "default", "unknown option -x (try --help)"},
  };
  for (const auto& [args, action, profile, error] : cases) {
    std::string shown;
    for (const auto& arg : args) shown += "[" + arg + "]";
    const CommandLine line = parseCommandLine(args);
    EXPECT_EQ(line.action, action) << shown;
    EXPECT_EQ(line.profile, profile) << shown;
    EXPECT_EQ(line.error, error) << shown;
  }
}

}  // namespace
}  // namespace halyx
