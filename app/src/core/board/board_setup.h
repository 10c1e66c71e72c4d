// board_setup.h: signing up with a verification board (preparing this profile's board image,
// copying it onto the board's boot drive, taking the flashed board's public record) and the board
// status the sign-up and unlock screens show.
#pragma once

#include <optional>
#include <string>

#include "core/core.h"
#include "core/state/account_state.h"
#include "core/vault/halyx_file.h"
#include "core/vault/key_protection.h"
#include "device/firmware_registry.h"

namespace halyx {

// What the screens show of the board.
struct BoardStatus {
  bool connected = false;        // a board answered
  bool blank = false;            // it answered and carries no account ids
  bool matches = false;          // it is the board the locked halyx file is bound to, with that key
  std::string text;              // the board's status line
  bool slotReady = false;        // this profile has a prepared image and the file is there
  bool slotDeviceReady = false;  // no halyx file yet, and the board answers for the prepared ids
  std::string slotText;          // the prepared image's path
  // While an account made with a board is open: where its image is kept, and whether it is here.
  std::string accountImage;
  bool accountImageHere = false;
};

// The "Building firmware" job: this profile's board image, prepared once (reserveFirmware under
// the configured firmware folder and program folder). Throws "no firmware folder is configured",
// reserveFirmware's errors, and "firmware file was not written" when no slot came of it.
FirmwareSlot buildBoardFirmware(Core& core);

// The "Copying firmware to the board" job: the prepared image onto the board's boot drive
// (flashFirmware and its errors).
void copyFirmwareToBoard(Core& core);

// The flashed board's public record for a new account. Throws "build the firmware first" without
// a prepared image, and "flash that firmware and leave the board plugged in" unless the board
// answers for the prepared ids with its two keys.
VerifierRecord preparedBoardRecord(Core& core);

// Records `board` as the account's verification board in `identity`; its first id is the
// account's mailbox and is not copied.
void recordBoard(Identity& identity, const VerifierRecord& board);

// The board plugged into a computer that joins the account of `mailbox`, when it carries an
// account: nothing for no board or a blank one, its record when it is that account's board (its
// first id is the mailbox). Throws "that verification device belongs to a different account".
std::optional<VerifierRecord> boardOfJoinedAccount(Core& core, const std::string& mailbox);

// The board's status for the snapshot. Open account: only its image, when it was made with a
// board. Locked file (`facts` are its facts): the board it is bound to, else any board. No halyx
// file: the prepared image, and whether the board answers for its ids (any board without one).
// Never throws.
BoardStatus readBoardStatus(Core& core, const HalyxFileFacts& facts);

}  // namespace halyx
