// Tests of the account-id block: hex ids, reading the block, finding the base image and patching
// a copy of it for one account.
#include "device/firmware_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/file_text.h"
#include "support/firmware_fixture.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/thrown.h"

namespace halyx {
namespace {

using test::idText;
using test::readFileText;
using test::thrownMessage;
using test::uf2Image;
using test::writeFileText;

// The 16-byte block magic, two trailing NULs included. The length argument is needed because
// building from the literal alone would stop at the first NUL and give 14 bytes.
const std::string kMagic("HALYXDM-CFG-V1\0\0", 16);

// Empty text decodes to no bytes. Upper-case digits, odd length, non-hex characters, a "0x" prefix
// and an embedded NUL all throw "bad hex".
TEST(HexDecode, AcceptsOnlyPairsOfLowerCaseDigits) {
  struct Case {
    std::string text;
    std::string error;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"", "", {}},
      {"00ff7a", "", {0x00, 0xff, 0x7a}},
      {"0123456789abcdef", "", {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}},
      {"0A", "bad hex", {}},
      {"aB", "bad hex", {}},
      {"abc", "bad hex", {}},
      {"zz", "bad hex", {}},
      {" a", "bad hex", {}},
      {"0x", "bad hex", {}},
      {std::string("a\0", 2), "bad hex", {}}};
  for (const auto& c : cases) {
    Bytes decoded;
    // thrownMessage gives an empty string when nothing is thrown. On a throw the assignment never
    // runs, so decoded stays empty, matching the empty expected bytes.
    EXPECT_EQ(thrownMessage([&] { decoded = hexDecode(c.text); }), c.error) << c.text;
    EXPECT_EQ(decoded, c.bytes) << c.text;
  }
}

TEST(AccountIds, ComeFromTheFirstWholeBlock) {
  // Ids come back as lower-case hex: 16 bytes of 0x11 read as 32 '1' characters, and an all-zero
  // id reads as 32 '0' characters.
  const std::string zeros(32, '0');
  const std::string ids48 = std::string(16, '\x11') + std::string(16, '\x22') + std::string(16, '\x33');
  struct Case {
    std::string name;
    std::string image;
    std::string id1;
    std::string id3;
    bool blank;
  };
  // A whole block is the 16-byte magic plus 48 id bytes. With none found, the ids are empty
  // strings and blank is true. A block whose 48 bytes are all zero is also blank, but its ids read
  // as zeros. One nonzero byte is enough to make the image not blank, as in "only the last id byte
  // set", where idText(1) is the hex of fifteen zero bytes and 01. Only the first magic counts,
  // even when a later one carries ids.
  const std::vector<Case> cases = {
      {"no block", std::string(2048, 'x'), "", "", true},
      {"shorter than the magic", kMagic.substr(0, 10), "", "", true},
      {"blank base", uf2Image(), zeros, zeros, true},
      {"prepared image", uf2Image(idText(1), idText(2), idText(3)), idText(1), idText(3), false},
      {"only the last id byte set", kMagic + std::string(47, '\0') + "\x01", zeros, idText(1), false},
      {"block ends with the file", "junk" + kMagic + ids48, std::string(32, '1'), std::string(32, '3'), false},
      {"block one byte short", "junk" + kMagic + ids48.substr(1), "", "", true},
      {"first magic wins", kMagic + std::string(48, '\0') + kMagic + ids48, zeros, zeros, true}};
  for (const auto& c : cases) {
    const AccountIds ids = accountIdsInImage(c.image);
    EXPECT_EQ(ids.id1, c.id1) << c.name;
    EXPECT_EQ(ids.id3, c.id3) << c.name;
    EXPECT_EQ(ids.blank, c.blank) << c.name;
  }
}

// A missing file does not throw; it reads as blank with empty ids.
TEST(AccountIds, MissingFileIsBlank) {
  const test::TempDir dir;
  const AccountIds ids = readAccountIds(dir.path() / "absent.uf2");
  EXPECT_TRUE(ids.blank);
  EXPECT_EQ(ids.id1, "");
}

// findBaseFirmware takes the program folder and prefers halyx-verifier.uf2 beside it. Failing
// that, it uses the build output, which in this layout sits at
// firmware/verifier/build/halyx_verifier.uf2 under the program folder's grandparent, with an
// underscore in the name.
TEST(BaseFirmware, FirstFileOfTheShippedThenTheBuiltImage) {
  struct Case {
    std::string name;
    bool shipped;
    bool built;
    std::string expected;
  };
  const std::vector<Case> cases = {{"both", true, true, "shipped"},
                                   {"only shipped", true, false, "shipped"},
                                   {"only built", false, true, "built"},
                                   {"neither", false, false, ""}};
  for (const auto& c : cases) {
    const test::TempDir dir;
    const auto program = dir.path() / "out" / "bin";
    const auto shipped = program / "halyx-verifier.uf2";
    const auto built = dir.path() / "firmware" / "verifier" / "build" / "halyx_verifier.uf2";
    std::filesystem::create_directories(program);
    std::filesystem::create_directories(built.parent_path());
    if (c.shipped) writeFileText(shipped, uf2Image());
    if (c.built) writeFileText(built, uf2Image());
    const auto found = findBaseFirmware(program);
    const auto expected = c.expected == "shipped" ? shipped : c.expected == "built" ? built : std::filesystem::path();
    // Both sides are made canonical because the found path may be spelled through ".." while
    // naming the same file. An empty result stays empty, since canonical would throw on it.
    EXPECT_EQ(found.empty() ? found : std::filesystem::canonical(found),
              expected.empty() ? expected : std::filesystem::canonical(expected))
        << c.name;
  }
}

// Only a regular file counts; a folder with the image's name is passed over and nothing is found.
TEST(BaseFirmware, FolderWithTheImageNameIsNoImage) {
  const test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "halyx-verifier.uf2");
  EXPECT_EQ(findBaseFirmware(dir.path()), std::filesystem::path());
}

TEST(AccountFirmware, ChangesOnlyTheIdBytesOfTheBase) {
  const test::TempDir dir;
  const std::string base = uf2Image();
  writeFileText(dir.path() / "halyx-verifier.uf2", base);
  const auto target = dir.path() / "profile" / "firmware" / "image.uf2";

  // The target's parent folders do not exist yet, so writeAccountFirmware creates them.
  writeAccountFirmware(dir.path(), target, idText(0xa1), idText(0xb2), idText(0xc3));

  // The patched file equals the fixture image built with the same ids, so no byte outside the id
  // block changed. The base itself is left as it was.
  EXPECT_EQ(readFileText(target), uf2Image(idText(0xa1), idText(0xb2), idText(0xc3)));
  const AccountIds ids = readAccountIds(target);
  EXPECT_FALSE(ids.blank);
  EXPECT_EQ(ids.id2, idText(0xb2));
  EXPECT_EQ(readFileText(dir.path() / "halyx-verifier.uf2"), base);
}

TEST(AccountFirmware, RefusesUnusableBasesAndWritesNothing) {
  struct Case {
    std::string name;
    std::string base;
    std::string error;
  };
  // A base that already has a nonzero id byte is refused before any patching. A 63-byte base, one
  // byte short of a whole block, is reported as empty just like a zero-byte file. A magic with
  // only 20 bytes after it counts as no block at all.
  const std::vector<Case> cases = {
      {"base already carries ids", uf2Image(idText(7), "", ""), "base firmware already carries account ids"},
      {"one id byte set", kMagic + std::string(47, '\0') + "\x80", "base firmware already carries account ids"},
      {"shorter than a block", kMagic + std::string(47, '\0'), "firmware file is empty"},
      {"empty", "", "firmware file is empty"},
      {"no block", std::string(4096, '\xff'), "firmware file has no account-id block"},
      {"block too close to the end", std::string(100, 'x') + kMagic + std::string(20, '\0'),
       "firmware file has no account-id block"}};
  for (const auto& c : cases) {
    const test::TempDir dir;
    writeFileText(dir.path() / "halyx-verifier.uf2", c.base);
    const auto target = dir.path() / "out" / "image.uf2";
    EXPECT_EQ(thrownMessage([&] { writeAccountFirmware(dir.path(), target, idText(1), idText(2), idText(3)); }),
              c.error)
        << c.name;
    // On every refusal the target must not exist, so all these checks come before anything is
    // written.
    EXPECT_FALSE(std::filesystem::exists(target)) << c.name;
  }
}

TEST(AccountFirmware, RefusesIdsThatAreNotSixteenBytesOfLowerCaseHex) {
  const std::string good = idText(1);
  // idText(0xabc) with its last digit made upper case: valid length, invalid hex.
  std::string upper = idText(0xabc);
  upper[31] = 'C';
  struct Case {
    std::string name;
    std::string id1;
    std::string id3;
    std::string error;
  };
  // Hex is checked before length. 31 'a's fail as bad hex, while 30 'a's decode to 15 bytes and
  // fail on length. The empty string decodes cleanly to 0 bytes and also fails on length.
  const std::vector<Case> cases = {{"upper-case digit", upper, good, "bad hex"},
                                   {"not hex", good, std::string(31, '0') + "g", "bad hex"},
                                   {"odd length", good, std::string(31, 'a'), "bad hex"},
                                   {"15 bytes", std::string(30, 'a'), good, "account ids must be 32 hex characters"},
                                   {"17 bytes", good, std::string(34, 'a'), "account ids must be 32 hex characters"},
                                   {"empty", "", good, "account ids must be 32 hex characters"}};
  for (const auto& c : cases) {
    const test::TempDir dir;
    writeFileText(dir.path() / "halyx-verifier.uf2", uf2Image());
    const auto target = dir.path() / "image.uf2";
    EXPECT_EQ(thrownMessage([&] { writeAccountFirmware(dir.path(), target, c.id1, idText(2), c.id3); }), c.error)
        << c.name;
    EXPECT_FALSE(std::filesystem::exists(target)) << c.name;
  }
}

TEST(AccountFirmware, NeedsABaseImage) {
  const test::TempDir dir;
  const auto target = dir.path() / "image.uf2";
  // With no base image to be found from the program folder, the message says the firmware is not
  // built, and no target is made.
  EXPECT_EQ(thrownMessage([&] { writeAccountFirmware(dir.path(), target, idText(1), idText(2), idText(3)); }),
            "the verifier firmware has not been built yet");
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(AccountFirmware, ReplacesAnOlderFileAtTheTarget) {
  const test::TempDir dir;
  writeFileText(dir.path() / "halyx-verifier.uf2", uf2Image());
  const auto target = dir.path() / "image.uf2";
  // An older, longer file at the target is replaced completely. The result holds exactly the new
  // image's bytes, with nothing of the 9000-byte file left over.
  writeFileText(target, std::string(9000, 'o'));
  writeAccountFirmware(dir.path(), target, idText(4), idText(5), idText(6));
  EXPECT_EQ(readFileText(target), uf2Image(idText(4), idText(5), idText(6)));
}

TEST(AccountFirmware, UnwritableTargetIsReported) {
  const test::TempDir dir;
  writeFileText(dir.path() / "halyx-verifier.uf2", uf2Image());
  // A regular file stands where the target's parent folder must go, so writing fails and is
  // reported.
  writeFileText(dir.path() / "not-a-folder", "x");
  EXPECT_EQ(thrownMessage([&] {
              writeAccountFirmware(dir.path(), dir.path() / "not-a-folder" / "image.uf2", idText(1), idText(2),
                                   idText(3));
            }),
            "could not write the firmware file");
}

#ifdef HALYX_VERIFIER_IMAGE
// The image the cross build made for the board, patched as signing up patches it: only the 48 id
// bytes change, and the result is still an image the boot loader takes.
TEST(AccountFirmware, PatchesTheBoardImageTheCrossBuildMade) {
  // The real image is copied under the shipped name so that findBaseFirmware picks it up from the
  // program folder. It must read as blank before patching.
  const test::TempDir dir;
  const auto programDir = dir.path() / "bin";
  std::filesystem::create_directories(programDir);
  std::filesystem::copy_file(HALYX_VERIFIER_IMAGE, programDir / "halyx-verifier.uf2");
  EXPECT_TRUE(readAccountIds(programDir / "halyx-verifier.uf2").blank);

  const auto target = dir.path() / "account.uf2";
  writeAccountFirmware(programDir, target, idText(1), idText(2), idText(3));
  const AccountIds ids = readAccountIds(target);
  EXPECT_FALSE(ids.blank);
  EXPECT_EQ(ids.id1, idText(1));
  EXPECT_EQ(ids.id2, idText(2));
  EXPECT_EQ(ids.id3, idText(3));
  const std::string base = readFileText(programDir / "halyx-verifier.uf2");
  const std::string patched = readFileText(target);
  ASSERT_EQ(patched.size(), base.size());
  // Each of idText(1), idText(2) and idText(3) differs from zero in at least its last byte, so at
  // least 3 bytes change. No more than the 48 id bytes may change.
  std::size_t changed = 0;
  for (std::size_t i = 0; i < base.size(); ++i) changed += base[i] != patched[i] ? 1 : 0;
  EXPECT_LE(changed, 48u);
  EXPECT_GE(changed, 3u);

  // The patched file is handed to the packing tool's check, which must accept it with exit code 0.
  const auto checked =
      test::runProcess({UF2PACK_EXECUTABLE, "--check", "--account-block", target.string()}, test::cleanEnvironment());
  EXPECT_EQ(checked.exitCode, 0) << checked.err;
}
#endif

}  // namespace
}  // namespace halyx
