// Tests of copying a prepared image onto the board's boot drive, including the board restarting
// in the middle of the copy.
#include "device/firmware_flash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/crypto/random.h"
#include "support/firmware_fixture.h"
#include "device/firmware_registry.h"
#include "support/file_text.h"
#include "support/thrown.h"

namespace halyx {
namespace {

using test::FirmwareMachine;
using test::readFileText;
using test::thrownMessage;
using test::writeFileText;

// A machine with one prepared image and a boot drive folder.
struct Flashing {
  FirmwareMachine machine;
  std::filesystem::path slotFile = machine.slotFile("alice");
  FirmwareSlot slot = reserveFirmware(slotFile, machine.places(), randomHex);
  std::filesystem::path drive = machine.root() / "drive";
  std::filesystem::path target = drive / (slot.id1 + ".uf2");

  Flashing() {
    std::filesystem::create_directories(drive);
    writeFileText(drive / "INFO_UF2.TXT", "Board-ID: RP2350\n");
  }
};

// A drive finder that gives the answers in turn (the last one from then on) and counts the calls.
struct DriveAnswers {
  std::vector<std::filesystem::path> answers;
  std::size_t calls = 0;
  BootDriveFinder finder() {
    return [this] { return answers[std::min(calls++, answers.size() - 1)]; };
  }
};

TEST(FlashFirmware, CopiesTheImageOntoTheDriveUnderItsOwnName) {
  Flashing f;
  writeFileText(f.target, std::string(100000, 'o'));
  DriveAnswers drive{{f.drive}};

  flashFirmware(f.slotFile, drive.finder());

  EXPECT_EQ(readFileText(f.target), readFileText(f.slot.path));
  EXPECT_EQ(drive.calls, 1u);
}

TEST(FlashFirmware, NeedsAPreparedImageAndADrive) {
  struct Case {
    std::string name;
    bool removeSlot;
    bool removeImage;
    bool driveThere;
    std::string error;
  };
  const std::vector<Case> cases = {{"no slot", true, false, true, "build the firmware first"},
                                   {"image deleted", false, true, true, "build the firmware first"},
                                   {"no drive", false, false, false, "the RP2350 drive disappeared"}};
  for (const auto& c : cases) {
    Flashing f;
    if (c.removeSlot) std::filesystem::remove(f.slotFile);
    if (c.removeImage) std::filesystem::remove(f.slot.path);
    DriveAnswers drive{{c.driveThere ? f.drive : std::filesystem::path()}};
    EXPECT_EQ(thrownMessage([&] { flashFirmware(f.slotFile, drive.finder()); }), c.error) << c.name;
    EXPECT_FALSE(std::filesystem::exists(f.target)) << c.name;
  }
}

// The copy's target is made to fail part way (writes to /dev/full fail with "no space") or at
// once (the drive's folder is gone); what counts is whether the drive is still there afterwards.
TEST(FlashFirmware, FailedCopySucceedsOnlyWhenTheBoardHasRestarted) {
  struct Case {
    std::string name;
    bool failMidCopy;
    bool driveAfterwards;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"board restarted mid-copy", true, false, ""},
      {"drive vanished before the copy", false, false, ""},
      {"drive still there after a failed write", true, true, "could not copy the firmware onto the board"},
      {"drive still there but unwritable", false, true, "could not copy the firmware onto the board"}};
  for (const auto& c : cases) {
    Flashing f;
    if (c.failMidCopy) {
      std::filesystem::create_symlink("/dev/full", f.target);
    } else {
      std::filesystem::remove_all(f.drive);
    }
    DriveAnswers drive{{f.drive, c.driveAfterwards ? f.drive : std::filesystem::path()}};

    EXPECT_EQ(thrownMessage([&] { flashFirmware(f.slotFile, drive.finder()); }), c.error) << c.name;
    EXPECT_EQ(drive.calls, 2u) << c.name;
  }
}

}  // namespace
}  // namespace halyx
