/*
 * Tests that profile folders are created, or tightened, to owner-only mode 0700 while existing
 * parents keep their mode. A file anywhere in the path throws. The profile lock refuses a second
 * holder until the first descriptor is unlocked.
 */
#include "platform/profile_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temp_dir.h"

namespace halyx {
namespace {

// Masks st_mode to its permission bits, so a directory reads as 0700 rather than with its type
// bits included.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat info{};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(PrivateDirectories, CreatesMissingParentsOwnerOnly) {
  test::TempDir dir;
  // The temporary folder is opened to 0755 first, so the last check can show that an existing
  // parent keeps its mode.
  chmod(dir.path().c_str(), 0755);
  const auto leaf = dir.path() / "HalyxDM" / "profiles" / "work";
  createPrivateDirectories(leaf);
  EXPECT_EQ(modeOf(dir.path() / "HalyxDM"), 0700u);
  EXPECT_EQ(modeOf(dir.path() / "HalyxDM" / "profiles"), 0700u);
  EXPECT_EQ(modeOf(leaf), 0700u);
  EXPECT_EQ(modeOf(dir.path()), 0755u) << "an existing parent is left as it is";
}

TEST(PrivateDirectories, TightensAnExistingProfileFolder) {
  test::TempDir dir;
  const auto leaf = dir.path() / "work";
  std::filesystem::create_directory(leaf);
  chmod(leaf.c_str(), 0777);
  createPrivateDirectories(leaf);
  EXPECT_EQ(modeOf(leaf), 0700u);
}

TEST(PrivateDirectories, AFileInTheWayIsAnError) {
  test::TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  EXPECT_THROW(createPrivateDirectories(dir.path() / "file"), std::runtime_error);
  // A file as the leaf and a file as a parent of the leaf are both refused.
  EXPECT_THROW(createPrivateDirectories(dir.path() / "file" / "below"), std::runtime_error);
}

TEST(ProfileLock, SecondHolderIsRefusedUntilTheFirstLetsGo) {
  test::TempDir dir;
  const int first = lockProfileFolder(dir.path());
  try {
    lockProfileFolder(dir.path());
    FAIL() << "a second lock was granted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "This profile is already open in another Halyx DM window.");
  }
  unlockProfileFolder(first);
  const int again = lockProfileFolder(dir.path());
  EXPECT_GE(again, 0);
  unlockProfileFolder(again);
}

}  // namespace
}  // namespace halyx
