/*
 * Checks how Core claims its profile folder. The constructor creates the folder with owner-only
 * permissions, and while one Core holds a folder a second Core on that folder throws; the folder
 * is free again once the first is destroyed. logout deletes session.bin and empties the relay wire
 * log. offlineConfig builds a config whose data directory is the given path.
 */
#include "core/core.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/relay/wire_log.h"
#include "support/offline_config.h"
#include "support/temp_dir.h"

namespace halyx {
namespace {

TEST(Core, CreatesThePrivateProfileFolder) {
  test::TempDir dir;
  const auto dataDir = dir.path() / "HalyxDM" / "profiles" / "work";
  Core core(test::offlineConfig(dataDir));
  struct stat info{};
  ASSERT_EQ(stat(dataDir.c_str(), &info), 0);
  // Masks the permission bits; the folder must be 0700, owner-only.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(core.halyxPath(), dataDir / "halyx.json");
  // halyx.json is not created by the constructor; halyxFileExists reports only a file written
  // later.
  EXPECT_FALSE(core.halyxFileExists());
  std::ofstream(core.halyxPath()) << "{}";
  EXPECT_TRUE(core.halyxFileExists());
}

TEST(Core, OneCorePerProfileFolder) {
  test::TempDir dir;
  const auto config = test::offlineConfig(dir.path() / "work");
  {
    Core first(config);
    try {
      Core second(config);
      FAIL() << "a second Core opened the same profile";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "This profile is already open in another Halyx DM window.");
    }
    // A Core on a different folder opens while first is still held.
    Core other(test::offlineConfig(dir.path() / "other"));  // other profiles are independent
  }
  // first has gone out of scope, so the same profile opens again.
  Core afterwards(config);
}

TEST(Core, LogoutRemovesTheSessionFile) {
  test::TempDir dir;
  Core core(test::offlineConfig(dir.path() / "work"));
  const auto session = dir.path() / "work" / "session.bin";
  std::ofstream(session) << "stale";
  core.logout();
  EXPECT_FALSE(std::filesystem::exists(session));
  // A second logout with no session file must not throw.
  core.logout();  // an absent file is fine
}

TEST(Core, LogoutClearsTheWireLog) {
  test::TempDir dir;
  Core core(test::offlineConfig(dir.path()));
  // Puts one entry in the wire log directly, so the test can show logout empties it.
  logWire(core, RelayKind::Duz, "inner", "GET /v1/accounts/0123", "previous account's call");
  ASSERT_EQ(core.relays().wireLog.size(), 1u);
  core.logout();
  EXPECT_TRUE(core.relays().wireLog.empty());
}

}  // namespace
}  // namespace halyx
