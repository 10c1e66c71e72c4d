// firmware_flash.h: copying a profile's prepared image onto the board's boot drive. The board
// takes the image and restarts as soon as the last block arrives, so its drive may vanish before
// the copy is closed; that counts as a finished flash.
#pragma once

#include <filesystem>

#include "device/device_transport.h"

namespace halyx {

// Copies the image named by the slot file onto the boot drive under its own file name, synced
// to the device and closed. A copy that fails while the drive is gone afterwards has reached the
// board. Throws std::runtime_error: "build the firmware first" (no prepared image), "the RP2350
// drive disappeared" (no drive), "could not copy the firmware onto the board" (the image could
// not be read, or the copy failed while the drive is still there).
void flashFirmware(const std::filesystem::path& slotFile, const BootDriveFinder& findDrive);

}  // namespace halyx
