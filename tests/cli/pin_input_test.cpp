// The PIN file: only an owner-only regular file of this user is read, and only its first line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "cli/pin_input.h"
#include "support/temp_dir.h"
#include "support/thrown.h"

namespace halyx::cli {
namespace {

// Writes the exact bytes, then sets the mode. The temporary ofstream is closed at the end of its
// statement, before chmod runs.
std::filesystem::path pinFile(const test::TempDir& dir, const std::string& text, mode_t mode) {
  const auto file = dir.path() / "pin";
  std::ofstream(file, std::ios::binary) << text;
  chmod(file.c_str(), mode);
  return file;
}

// Copies the secret bytes into a string only so cases can compare them.
std::string textOf(const SecretBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(PinFile, GivesTheFirstLineOfAnOwnerOnlyFile) {
  struct Case {
    std::string content;
    std::string pin;
  };
  // Only the first line is taken. Its line end is dropped, including a CR before LF. Text without
  // a line end is kept whole, and spaces are part of the PIN.
  const std::vector<Case> cases = {
      {"correct horse\n", "correct horse"},
      {"no line end", "no line end"},
      {"windows line\r\nsecond line\n", "windows line"},
      {" spaces are kept \n", " spaces are kept "},
  };
  for (const auto& [content, pin] : cases) {
    test::TempDir dir;
    EXPECT_EQ(textOf(readPinFile(pinFile(dir, content, 0600))), pin) << content;
  }
}

TEST(PinFile, RefusesFilesOthersCanReachAndEmptyOrMissingOnes) {
  test::TempDir dir;
  struct Case {
    mode_t mode;
    std::string content;
    std::string error;
  };
  const std::string name = (dir.path() / "pin").string();
  // Any group or other read or write bit is refused: 0644, 0620, 0604. An empty first line counts
  // as empty even when a second line follows. Read-only 0400 passes the mode check and fails only
  // as empty.
  const std::vector<Case> cases = {
      {0644, "12345678\n", "the PIN file " + name + " can be read or written by others; make it owner-only (chmod 600)"},
      {0620, "12345678\n", "the PIN file " + name + " can be read or written by others; make it owner-only (chmod 600)"},
      {0604, "12345678\n", "the PIN file " + name + " can be read or written by others; make it owner-only (chmod 600)"},
      {0600, "\nsecond line", "the PIN file " + name + " is empty"},
      {0400, "", "the PIN file " + name + " is empty"},
  };
  for (const auto& [mode, content, error] : cases) {
    const auto file = pinFile(dir, content, mode);
    EXPECT_EQ(test::thrownMessage([&] { readPinFile(file); }), error) << std::oct << mode;
    // Removed so the next case creates the file anew; an existing 0400 file could not be opened
    // for writing again.
    std::filesystem::remove(file);
  }
  EXPECT_EQ(test::thrownMessage([&] { readPinFile(dir.path() / "absent"); }),
            "cannot read the PIN file " + (dir.path() / "absent").string());
  // A directory is refused as not a regular file.
  EXPECT_EQ(test::thrownMessage([&] { readPinFile(dir.path()); }),
            "the PIN file " + dir.path().string() + " must be a regular file owned by you");
}

}  // namespace
}  // namespace halyx::cli
