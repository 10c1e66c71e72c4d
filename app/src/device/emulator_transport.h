// emulator_transport.h: the board emulator (halyx-board-emulator) reached over its Unix socket,
// in builds made with the emulator, for tests and the demo.
#pragma once

#include <memory>
#include <string>

#include "device/device_transport.h"

namespace halyx {

// Connects to the emulator listening on `socketPath`; nothing when it does not answer there.
std::unique_ptr<DeviceTransport> openEmulatorDevice(const std::string& socketPath);

}  // namespace halyx
