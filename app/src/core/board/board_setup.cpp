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

// Each state reads only what its screens show: an open account its image (no board exchange: the
// status is published after every job and poll), a locked file its board, and a computer without
// an account its prepared image and the board that should answer for it.
BoardStatus readBoardStatus(Core& core, const HalyxFileFacts& facts) {
  BoardStatus out;
  const BoardConfig& board = core.config().board;
  if (core.isUnlocked()) {
    const Identity& identity = core.state().identity;
    if (identity.verifierEd.empty() || board.firmwareRoot.empty()) return out;
    const std::filesystem::path image = accountImagePath(board.firmwareRoot, identity.mailbox);
    std::error_code error;
    out.accountImage = image.string();
    out.accountImageHere = std::filesystem::is_regular_file(image, error);
    return out;
  }
  if (!core.halyxFileExists()) {
    const FirmwareSlot slot = readFirmwareSlot(core.firmwareSlotFile());
    out.slotReady = slot.found && slot.exists;
    out.slotText = slot.path.string();
    const DeviceStatus status = out.slotReady
                                    ? identifyDevice(core.deviceOpener(), slot.id1, slot.id2, slot.id3, "")
                                    : identifyDevice(core.deviceOpener(), "", "", "", "");
    takeAnswer(out, status);
    out.slotDeviceReady = out.slotReady && status.matches && status.ed.size() == kBoardKeySize;
    return out;
  }
  const VerifierRecord record = facts.verifier.value_or(VerifierRecord{});
  const DeviceStatus status = identifyDevice(core.deviceOpener(), record.id1, record.id2, record.id3, record.chip);
  takeAnswer(out, status);
  out.matches = facts.verifier && status.matches && status.ed.size() == kBoardKeySize && status.ed == record.ed;
  return out;
}

}  // namespace halyx
