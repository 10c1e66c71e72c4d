// The board emulator as a separate process reached through its socket: it answers as a board,
// plays the boot drive until an account image is written into it, and keeps its keys, counter and
// ids across restarts.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "core/crypto/random.h"
#include "device/device_board.h"
#include "device/device_protocol.h"
#include "support/board_emulator.h"
#include "support/file_text.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace halyx {
namespace {

namespace fs = std::filesystem;

// Builds the same command line the Emulator class runs, for tests that start the emulator through
// runProcess and expect it to exit at once instead of serving.
std::vector<std::string> emulatorArguments(const fs::path& work, bool bootDrive) {
  return test::boardEmulatorArguments(HALYX_BOARD_EMULATOR_EXECUTABLE, work, bootDrive);
}

// The emulator with its state, socket and (when asked) boot drive in `work`.
class Emulator : public test::BoardEmulator {
 public:
  Emulator(const fs::path& work, bool bootDrive) : BoardEmulator(HALYX_BOARD_EMULATOR_EXECUTABLE, work, bootDrive) {}
};

// Writes value little-endian: 256 written at `at` becomes the bytes 00 01 00 00.
void putU32(Bytes& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A firmware image in UF2 blocks of 256 payload bytes, with `block` at `offset` of the program.
Bytes uf2Image(const test::AccountBlock& block, std::size_t offset, std::size_t programSize = 1024) {
  Bytes program(programSize);
  // A varying byte pattern fills the program so that the payload around the account block is not
  // all zeros.
  for (std::size_t i = 0; i < program.size(); ++i) program[i] = static_cast<std::uint8_t>(i * 7 + 3);
  std::copy(block.begin(), block.end(), program.begin() + offset);
  // Rounds up to whole 256-byte payloads: the default 1024 bytes give 4 blocks and a 2048-byte
  // image. A size that is not a multiple of 256 leaves the tail of the last payload zero.
  const std::size_t count = (program.size() + 255) / 256;
  Bytes image(count * 512, 0);
  for (std::size_t n = 0; n < count; ++n) {
    const std::size_t at = n * 512;
    // Each 512-byte block carries fixed header and trailer words, a target address rising by 256
    // per block, its block number and the block count. The payload starts 32 bytes in.
    putU32(image, at, 0x0A324655);
    putU32(image, at + 4, 0x9E5D5157);
    putU32(image, at + 8, 0x00002000);
    putU32(image, at + 12, 0x10000000 + static_cast<std::uint32_t>(n * 256));
    putU32(image, at + 16, 256);
    putU32(image, at + 20, static_cast<std::uint32_t>(n));
    putU32(image, at + 24, static_cast<std::uint32_t>(count));
    putU32(image, at + 28, 0xE48BFF59);
    const std::size_t size = std::min<std::size_t>(256, program.size() - n * 256);
    std::copy_n(program.begin() + n * 256, size, image.begin() + at + 32);
    putU32(image, at + 508, 0x0AB16F30);
  }
  return image;
}

void writeBytes(const fs::path& path, ByteView bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// fs::is_empty throws if the drive folder itself is gone, so this checks only that the folder's
// contents have been taken away.
bool driveIsEmpty(const fs::path& drive) { return fs::is_empty(drive); }

// Fresh random ids per instance, so no two tests share an account.
struct Account {
  std::string id1 = test::randomId();
  std::string id2 = test::randomId();
  std::string id3 = test::randomId();
};

TEST(EmulatorBoard, TakesAnAccountImageFromItsBootDriveAndKeepsItAcrossRestarts) {
  test::TempDir work;
  Emulator emulator(work.path(), true);
  ASSERT_TRUE(fs::exists(emulator.drive() / "INFO_UF2.TXT"));
  EXPECT_NE(test::readFileText(emulator.drive() / "INFO_UF2.TXT").find("\nBoard-ID: RP2350"), std::string::npos);
  // Empty ids ask for the board's state without naming an account. A blank board still reports its
  // 32-byte ed key, which the later signature check shows is an Ed25519 public key.
  const DeviceStatus blank = identifyDevice(emulator.opener(), "", "", "", "");
  ASSERT_TRUE(blank.found);
  EXPECT_EQ(blank.text, "Verification device is blank and ready for a new account.");
  ASSERT_EQ(blank.ed.size(), 32u);

  // An image arrives block by block; half of it is not taken.
  const Account account;
  // With offset 256 + 64 = 320, the block lies in the payload of the second of four UF2 blocks.
  // The 512-byte partial write below therefore carries none of it.
  const Bytes image = uf2Image(test::accountBlock(account.id1, account.id2, account.id3), 256 + 64);
  const fs::path target = emulator.drive() / (account.id1 + ".uf2");
  writeBytes(target, ByteView(image.data(), 512));
  // Gives the emulator time to act on the partial file. The file still being on the drive and the
  // board still blank show that it waits for the rest.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_FALSE(identifyDevice(emulator.opener(), "", "", "", "").provisioned);

  writeBytes(target, image);
  // Once the full image is taken, the emulator empties the drive, INFO_UF2.TXT included, and that
  // ends the wait.
  ASSERT_TRUE(test::waitFor([&] { return driveIsEmpty(emulator.drive()); }));
  const DeviceStatus provisioned = identifyDevice(emulator.opener(), account.id1, account.id2, account.id3, "");
  EXPECT_TRUE(provisioned.matches);
  EXPECT_EQ(provisioned.text, "Verification device recognised.");
  // The keys match those seen while blank, so taking the image does not make new keys.
  EXPECT_EQ(provisioned.ed, blank.ed);
  EXPECT_EQ(provisioned.x, blank.x);
  const VerifierRecord record{provisioned.ed, provisioned.x, account.id1, account.id2, account.id3, provisioned.chip};
  // The counter is passed in and read back. It comes out as 1 here and as 2 after the restart, so
  // the emulator keeps it across processes instead of starting over.
  std::uint32_t last = 0;
  EXPECT_TRUE(verifyDevicePresent(emulator.opener(), account.id1, account.id2, account.id3, record.chip, record, last));
  EXPECT_EQ(last, 1u);

  // A clean stop exits with 0 and removes the socket file. start() reuses the same work folder, so
  // only saved state can explain the results that follow.
  EXPECT_EQ(emulator.stop(), 0);
  EXPECT_FALSE(fs::exists(emulator.socket()));
  emulator.start();
  EXPECT_TRUE(driveIsEmpty(emulator.drive()));
  const DeviceStatus again = identifyDevice(emulator.opener(), account.id1, account.id2, account.id3, record.chip);
  EXPECT_TRUE(again.matches);
  EXPECT_EQ(again.ed, record.ed);
  EXPECT_EQ(again.x, record.x);
  std::uint32_t afterRestart = 1;
  EXPECT_TRUE(verifyDevicePresent(emulator.opener(), account.id1, account.id2, account.id3, record.chip, record,
                                  afterRestart));
  EXPECT_EQ(afterRestart, 2u);
  // Signs a fresh random 32-byte digest and checks it against the ed key recorded before the
  // restart.
  const Bytes digest = randomBytes(32);
  const Bytes signature = deviceSignDigest(emulator.opener(), digest);
  EXPECT_EQ(crypto_sign_verify_detached(signature.data(), digest.data(), 32, record.ed.data()), 0);
}

TEST(EmulatorBoard, DropsImagesWithoutAccountIdsAndStaysABootDrive) {
  struct Case {
    std::string name;
    Bytes image;
  };
  // Each case gets its own work folder and emulator, so one case's state cannot carry into the
  // next.
  const std::vector<Case> cases = {
      {"blank account block", uf2Image(test::blankBlock(), 64)},
      {"not a UF2 image", Bytes(1024, 0x42)},
  };
  for (const Case& c : cases) {
    test::TempDir work;
    Emulator emulator(work.path(), true);
    const fs::path target = emulator.drive() / "base.uf2";
    writeBytes(target, c.image);
    // The emulator removes the rejected file but keeps INFO_UF2.TXT, so the board remains a boot
    // drive and stays unprovisioned.
    EXPECT_TRUE(test::waitFor([&] { return !fs::exists(target); })) << c.name;
    EXPECT_TRUE(fs::exists(emulator.drive() / "INFO_UF2.TXT")) << c.name;
    EXPECT_FALSE(identifyDevice(emulator.opener(), "", "", "", "").provisioned) << c.name;
  }
}

TEST(EmulatorBoard, OpensTheHalyxLayerOverTheSocket) {
  test::TempDir work;
  Emulator emulator(work.path(), true);
  const Account account;
  writeBytes(emulator.drive() / "a.uf2", uf2Image(test::accountBlock(account.id1, account.id2, account.id3), 0));
  // Polls until the image has been taken, since the emulator handles the drive on its own
  // schedule.
  ASSERT_TRUE(test::waitFor([&] { return identifyDevice(emulator.opener(), "", "", "", "").provisioned; }));
  const DeviceStatus status = identifyDevice(emulator.opener(), "", "", "", "");
  std::uint8_t secret[32];
  std::uint8_t ephemeral[32];
  // crypto_box_keypair fills its first argument with the public key. So `ephemeral` is the public
  // half sent to the board, and `secret` stays here.
  crypto_box_keypair(ephemeral, secret);
  std::uint8_t expected[32];
  // X25519 of our secret with the board's x key must equal what the board derives from its own
  // secret and our public key. crypto_scalarmult returns nonzero if the result is all zeros.
  ASSERT_EQ(crypto_scalarmult(expected, secret, status.x.data()), 0);
  const SecretBytes shared = deviceSharedSecret(emulator.opener(), ByteView(ephemeral, 32));
  EXPECT_EQ(Bytes(shared.begin(), shared.end()), Bytes(expected, expected + 32));
}

TEST(EmulatorBoard, RefusesToStartOnADamagedFlashRecordAndLeavesItAlone) {
  test::TempDir work;
  {
    Emulator emulator(work.path(), false);
    EXPECT_EQ(emulator.stop(), 0);
  }
  const fs::path flash = work.path() / "state" / "flash.bin";
  std::string bytes = test::readFileText(flash);
  // The record is exactly 80 bytes. Flipping the low bit of byte 30 damages it without changing
  // its size.
  ASSERT_EQ(bytes.size(), 80u);
  bytes[30] = static_cast<char>(bytes[30] ^ 1);
  test::writeFileText(flash, bytes);
  const test::ProcessResult result =
      test::runProcess(emulatorArguments(work.path(), false), test::cleanEnvironment(), std::chrono::seconds(20));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("the board's flash record is damaged"), std::string::npos) << result.err;
  // The damaged record must be left byte for byte as it was, neither repaired nor replaced.
  EXPECT_EQ(test::readFileText(flash), bytes);
}

TEST(EmulatorBoard, LeavesAFileAtItsSocketPathAlone) {
  test::TempDir work;
  // A regular file sits where the socket would go. The emulator must fail rather than delete that
  // file to listen.
  test::writeFileText(work.path() / "board.sock", "notes");
  const test::ProcessResult result =
      test::runProcess(emulatorArguments(work.path(), false), test::cleanEnvironment(), std::chrono::seconds(20));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("cannot listen on the socket path"), std::string::npos) << result.err;
  EXPECT_EQ(test::readFileText(work.path() / "board.sock"), "notes");
}

}  // namespace
}  // namespace halyx
