// board_setup.cpp: the sign-up steps with a verification board and the board's status.
#include "core/board/board_setup.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "core/crypto/random.h"
#include "device/device_protocol.h"
#include "device/firmware_flash.h"

namespace halyx {
namespace {

constexpr std::size_t kBoardKeySize = 32;

bool holdsBothKeys(const DeviceStatus& status) {
  return status.ed.size() == kBoardKeySize && status.x.size() == kBoardKeySize;
}

VerifierRecord recordOf(const DeviceStatus& status) {
  return VerifierRecord{status.ed, status.x, status.id1, status.id2, status.id3, status.chip};
}

// Whatever a board answers for: what the status line, the connected flag and the blank flag say.
void takeAnswer(BoardStatus& out, const DeviceStatus& status) {
  out.connected = status.found;
  out.blank = status.found && !status.provisioned;
  out.text = status.text;
}

}  // namespace

FirmwareSlot buildBoardFirmware(Core& core) {
  const BoardConfig& board = core.config().board;
  if (board.firmwareRoot.empty()) throw std::runtime_error("no firmware folder is configured");
  const FirmwareSlot slot =
      reserveFirmware(core.firmwareSlotFile(), FirmwarePlaces{board.firmwareRoot, board.programDir}, randomHex);
  if (!slot.found) throw std::runtime_error("firmware file was not written");
  return slot;
}

void copyFirmwareToBoard(Core& core) {
  flashFirmware(core.firmwareSlotFile(), bootDriveFinder(core.config().board.emulatorDrive));
}

VerifierRecord preparedBoardRecord(Core& core) {
  const FirmwareSlot slot = readFirmwareSlot(core.firmwareSlotFile());
  if (!slot.found || !slot.exists) throw std::runtime_error("build the firmware first");
  const DeviceStatus status = identifyDevice(core.deviceOpener(), slot.id1, slot.id2, slot.id3, "");
  if (!status.matches || !holdsBothKeys(status)) {
    throw std::runtime_error("flash that firmware and leave the board plugged in");
  }
  return recordOf(status);
}

void recordBoard(Identity& identity, const VerifierRecord& board) {
  identity.verifierId2 = board.id2;
  identity.verifierId3 = board.id3;
  identity.verifierChip = board.chip;
  identity.verifierEd = board.ed;
  identity.verifierX = board.x;
}

std::optional<VerifierRecord> boardOfJoinedAccount(Core& core, const std::string& mailbox) {
  const DeviceStatus status = identifyDevice(core.deviceOpener(), "", "", "", "");
  if (!status.found || !status.provisioned) return std::nullopt;
  if (status.id1 != mailbox || !holdsBothKeys(status)) {
    throw std::runtime_error("that verification device belongs to a different account");
  }
  return recordOf(status);
}

BoardStatus readBoardStatus(Core& core, const HalyxFileFacts& facts) {
  BoardStatus out;
  const Identity& identity = core.state().identity;
  if (core.isUnlocked() && !identity.verifierEd.empty() && !core.config().board.firmwareRoot.empty()) {
    const std::filesystem::path image = accountImagePath(core.config().board.firmwareRoot, identity.mailbox);
    std::error_code error;
    out.accountImage = image.string();
    out.accountImageHere = std::filesystem::is_regular_file(image, error);
  }
  const FirmwareSlot slot = readFirmwareSlot(core.firmwareSlotFile());
  out.slotReady = slot.found && slot.exists;
  out.slotText = slot.path.string();
  const bool fileExists = core.halyxFileExists();
  if (!fileExists && out.slotReady) {
    const DeviceStatus status = identifyDevice(core.deviceOpener(), slot.id1, slot.id2, slot.id3, "");
    takeAnswer(out, status);
    out.slotDeviceReady = status.matches && status.ed.size() == kBoardKeySize;
    return out;
  }
  const bool bound = fileExists && !core.isUnlocked() && facts.verifier.has_value();
  const VerifierRecord record = bound ? *facts.verifier : VerifierRecord{};
  const DeviceStatus status = identifyDevice(core.deviceOpener(), record.id1, record.id2, record.id3, record.chip);
  takeAnswer(out, status);
  out.matches = bound && status.matches && status.ed.size() == kBoardKeySize && status.ed == record.ed;
  return out;
}

}  // namespace halyx
