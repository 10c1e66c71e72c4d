#include "uf2pack/uf2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/crypto/encoding.h"
#include "firmware/sample_bytes.h"
#include "support/file_text.h"
#include "support/hex.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace halyx {
namespace {

using test::fromHex;

// A firmware binary of `size` bytes with the blank account-id block at `blockAt` (when given).
Bytes firmware(std::size_t size, std::optional<std::size_t> blockAt = std::nullopt) {
  Bytes binary = test::sampleBytes(size, std::uint32_t(size), 11);
  // Sample bytes cannot hold the 16-byte magic by chance, but the tests rely on it: make sure.
  EXPECT_FALSE(containsAccountIdMagic(binary));
  if (blockAt) {
    std::copy(std::begin(kAccountIdMagic), std::end(kAccountIdMagic), binary.begin() + std::ptrdiff_t(*blockAt));
    std::fill_n(binary.begin() + std::ptrdiff_t(*blockAt + 16), 48, 0);
  }
  return binary;
}

std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "no error";
}

// The header and trailer bytes the boot loader reads, spelled out for a two-block image.
TEST(Uf2Pack, WritesTheBootLoadersBlockLayout) {
  const Bytes binary = firmware(300);
  const Bytes image = packUf2(binary);
  ASSERT_EQ(image.size(), 1024u);
  EXPECT_EQ(hexEncode(ByteView(image.data() + 512, 32)),
            "5546320a"    // "UF2\n"
            "57515d9e"    // second start magic
            "00200000"    // flags: family id present
            "00010010"    // 0x10000100
            "00010000"    // 256 payload bytes
            "01000000"    // block 1
            "02000000"    // of 2
            "59ff8be4");  // RP2350 Arm secure
  EXPECT_EQ(hexEncode(ByteView(image.data() + 1020, 4)), "306fb10a");
  // The last payload is the tail of the binary, padded with zeros.
  EXPECT_TRUE(std::equal(binary.begin() + 256, binary.end(), image.begin() + 512 + 32));
  EXPECT_TRUE(std::all_of(image.begin() + 512 + 32 + 44, image.begin() + 1020, [](std::uint8_t b) { return b == 0; }));
}

TEST(Uf2Pack, RoundTripsThroughTheChecker) {
  for (std::size_t size : {1u, 255u, 256u, 257u, 1000u, 4096u, 70000u}) {
    const Bytes binary = firmware(size);
    const Bytes image = packUf2(binary);
    EXPECT_EQ(image.size(), (size + 255) / 256 * 512) << size;
    Bytes expected = binary;
    expected.resize((size + 255) / 256 * 256, 0);
    EXPECT_EQ(unpackUf2(image), expected) << size;
  }
}

TEST(Uf2Pack, RefusesEmptyAndOversizedBinaries) {
  EXPECT_EQ(errorOf([] { packUf2(Bytes{}); }), "the firmware binary is empty");
  EXPECT_EQ(errorOf([] { packUf2(Bytes(kBoardFlashSize + 1, 0)); }), "the firmware binary is larger than the board's flash");
  EXPECT_EQ(unpackUf2(packUf2(Bytes(kBoardFlashSize, 1))).size(), kBoardFlashSize);
}

// One fault at a time in an otherwise good three-block image.
TEST(Uf2Check, RejectsMalformedImages) {
  const Bytes good = packUf2(firmware(700));
  auto setWord = [](Bytes& image, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) image[offset + std::size_t(i)] = std::uint8_t(value >> (8 * i));
  };
  struct Case {
    std::string fault;
    std::function<void(Bytes&)> damage;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty", [](Bytes& image) { image.clear(); }, "the UF2 file is empty"},
      {"cut short", [](Bytes& image) { image.pop_back(); }, "the UF2 file is not a whole number of 512-byte blocks"},
      {"first magic", [&](Bytes& image) { setWord(image, 512, 0x0A324656); }, "UF2 block 1 has a bad start magic"},
      {"second magic", [&](Bytes& image) { setWord(image, 4, 0); }, "UF2 block 0 has a bad start magic"},
      {"end magic", [&](Bytes& image) { setWord(image, 1024 + 508, 0x0AB16F31); }, "UF2 block 2 has a bad end magic"},
      {"extra flag", [&](Bytes& image) { setWord(image, 512 + 8, 0x00002001); },
       "UF2 block 1 has flags 0x00002001, not the family-id flag alone"},
      {"no family flag", [&](Bytes& image) { setWord(image, 8, 0); },
       "UF2 block 0 has flags 0x00000000, not the family-id flag alone"},
      {"other family", [&](Bytes& image) { setWord(image, 28, 0xe48bff56); },
       "UF2 block 0 is for family 0xe48bff56, not the RP2350 Arm secure family"},
      {"long payload", [&](Bytes& image) { setWord(image, 512 + 16, 476); }, "UF2 block 1 carries 476 bytes, not 256"},
      {"renumbered", [&](Bytes& image) { setWord(image, 1024 + 20, 1); }, "UF2 block 2 is numbered 1"},
      {"miscounted", [&](Bytes& image) { setWord(image, 512 + 24, 4); }, "UF2 block 1 counts 4 blocks in a file of 3"},
      {"gap", [&](Bytes& image) { setWord(image, 1024 + 12, 0x10000300); },
       "UF2 block 2 targets 0x10000300, not 0x10000200"},
      {"not at flash base", [&](Bytes& image) { setWord(image, 12, 0x20000000); },
       "UF2 block 0 targets 0x20000000, not 0x10000000"},
      {"blocks swapped",
       [](Bytes& image) { std::swap_ranges(image.begin(), image.begin() + 512, image.begin() + 512); },
       "UF2 block 0 is numbered 1"},
  };
  for (const auto& c : cases) {
    Bytes image = good;
    c.damage(image);
    EXPECT_EQ(errorOf([&] { unpackUf2(image); }), c.error) << c.fault;
  }
}

TEST(Uf2Check, RefusesImagesLargerThanTheFlash) {
  const Bytes image = packUf2(Bytes(kBoardFlashSize, 1));
  Bytes bigger = image;
  bigger.insert(bigger.end(), image.end() - 512, image.end());
  EXPECT_EQ(errorOf([&] { unpackUf2(bigger); }), "the UF2 file is larger than the board's flash");
}

// The program finds the block by its magic in the UF2 file and writes the three ids after it; the
// image must still be valid and the ids must land in the binary right after the magic.
TEST(Uf2AccountBlock, PatchingTheFileBySearchKeepsTheImageValid) {
  const Bytes binary = firmware(1000, 0x1c0);
  const Bytes image = packUf2(binary);
  const AccountIdBlockPlace place = findAccountIdBlock(image);
  EXPECT_EQ(place.block, 1u);
  EXPECT_EQ(place.address, 0x100001c0u);
  EXPECT_EQ(place.fileOffset, 512u + 32u + 0xc0u);

  Bytes patched = image;
  const auto magic = std::search(patched.begin(), patched.end(), std::begin(kAccountIdMagic), std::end(kAccountIdMagic));
  ASSERT_EQ(std::size_t(magic - patched.begin()), place.fileOffset);
  const Bytes ids = test::sampleBytes(48, 1, 12);
  std::copy(ids.begin(), ids.end(), magic + 16);
  const Bytes flashed = unpackUf2(patched);
  EXPECT_TRUE(std::equal(ids.begin(), ids.end(), flashed.begin() + 0x1c0 + 16));
  EXPECT_EQ(findAccountIdBlock(patched).address, 0x100001c0u);
}

TEST(Uf2AccountBlock, RefusesBlocksThatCannotBePatched) {
  struct Case {
    std::string fault;
    Bytes binary;
    std::string error;
  };
  Bytes twice = firmware(2000, 0x100);
  std::copy(std::begin(kAccountIdMagic), std::end(kAccountIdMagic), twice.begin() + 0x500);
  const std::vector<Case> cases = {
      // The magic itself is cut by the next block's header: the file search cannot find it.
      {"magic across blocks", firmware(1000, 250), "the account-id block crosses a UF2 block boundary"},
      // The magic is whole but the ids would run into the next block's header.
      {"ids across blocks", firmware(1000, 200), "the account-id block does not lie inside one UF2 block's payload"},
      {"two copies", twice, "the account-id magic appears more than once in the UF2 file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf([&] { packUf2(c.binary); }), c.error) << c.fault;
  }
  // The last 64 bytes of a payload are still inside it.
  EXPECT_EQ(findAccountIdBlock(packUf2(firmware(1000, 192))).address, 0x100000c0u);
}

TEST(Uf2AccountBlock, MagicOutsideAnyPayloadIsRefused) {
  // No block in the binary, but the magic sits in a block's padding (which is never flashed).
  Bytes image = packUf2(firmware(300));
  std::copy(std::begin(kAccountIdMagic), std::end(kAccountIdMagic), image.begin() + 512 + 32 + 256 + 8);
  EXPECT_EQ(errorOf([&] { findAccountIdBlock(image); }),
            "the account-id block does not lie inside one UF2 block's payload");
  EXPECT_EQ(errorOf([] { findAccountIdBlock(packUf2(firmware(300))); }), "the firmware has no account-id block");
}

// The command the build runs: exit codes, what it prints, and no image left behind on failure.
TEST(Uf2PackCommand, PacksChecksAndRefuses) {
  const test::TempDir dir;
  const auto binaryPath = dir.path() / "verifier.bin";
  const auto imagePath = dir.path() / "halyx_verifier.uf2";
  const Bytes binary = firmware(1000, 0x1c0);
  test::writeFileText(binaryPath, std::string(binary.begin(), binary.end()));
  const auto env = test::cleanEnvironment();

  auto packed = test::runProcess({UF2PACK_EXECUTABLE, "--account-block", binaryPath.string(), imagePath.string()}, env);
  EXPECT_EQ(packed.exitCode, 0) << packed.err;
  EXPECT_NE(packed.out.find("account-id block at 0x100001c0 in block 1"), std::string::npos) << packed.out;
  const std::string image = test::readFileText(imagePath);
  EXPECT_EQ(Bytes(image.begin(), image.end()), packUf2(binary));

  auto checked = test::runProcess({UF2PACK_EXECUTABLE, "--check", "--account-block", imagePath.string()}, env);
  EXPECT_EQ(checked.exitCode, 0) << checked.err;
  EXPECT_NE(checked.out.find("4 blocks, 1024 bytes from 0x10000000"), std::string::npos) << checked.out;

  std::string damaged = image;
  damaged[1024 + 508] = 0;
  test::writeFileText(imagePath, damaged);
  checked = test::runProcess({UF2PACK_EXECUTABLE, "--check", imagePath.string()}, env);
  EXPECT_EQ(checked.exitCode, 1);
  EXPECT_EQ(checked.err, "uf2pack: UF2 block 2 has a bad end magic\n");

  const auto plainPath = dir.path() / "plain.bin";
  const auto plainImage = dir.path() / "plain.uf2";
  const Bytes plain = firmware(600);
  test::writeFileText(plainPath, std::string(plain.begin(), plain.end()));
  packed = test::runProcess({UF2PACK_EXECUTABLE, "--account-block", plainPath.string(), plainImage.string()}, env);
  EXPECT_EQ(packed.exitCode, 1);
  EXPECT_EQ(packed.err, "uf2pack: the firmware has no account-id block\n");
  EXPECT_FALSE(std::filesystem::exists(plainImage));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 3);

  packed = test::runProcess({UF2PACK_EXECUTABLE, plainPath.string()}, env);
  EXPECT_EQ(packed.exitCode, 2);
  EXPECT_NE(packed.err.find("usage: uf2pack"), std::string::npos);
}

}  // namespace
}  // namespace halyx
