// device_transport.h: how the program reaches a verification board: one feature report out, one
// feature report back, each 65 bytes (report id 1, then the 64-byte payload). Real boards are
// reached over USB HID; builds with the board emulator can reach the emulator's socket instead.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace halyx {

constexpr std::size_t kDeviceReportSize = 65;
constexpr std::uint8_t kDeviceReportId = 1;

using DeviceReport = std::array<std::uint8_t, kDeviceReportSize>;

// One open board. Each call blocks until the board answered or the exchange failed.
class DeviceTransport {
 public:
  virtual ~DeviceTransport() = default;

  // Sends `report` (byte 0 is the report id) as a set-feature report; false when it did not go out.
  virtual bool sendFeatureReport(const DeviceReport& report) = 0;

  // Reads the feature report whose id is in byte 0 of `report` into `report`; false when nothing
  // usable came back.
  virtual bool getFeatureReport(DeviceReport& report) = 0;
};

// Opens the board for one exchange, or gives nothing when no board is there. Operations take one
// so that tests decide what answers.
using DeviceOpener = std::function<std::unique_ptr<DeviceTransport>()>;

// The board to talk to: the emulator listening on `emulatorSocket` when one is named and this build
// has the emulator, else the first matching USB board. Nothing when it cannot be reached.
std::unique_ptr<DeviceTransport> openDevice(const std::string& emulatorSocket = {});

// Gives the root of the board's boot drive, or empty when none is attached.
using BootDriveFinder = std::function<std::filesystem::path()>;

// Where the board's boot drive shows up: the emulator's boot-drive folder while it holds
// INFO_UF2.TXT, when one is named and this build has the emulator; else a mounted drive labelled
// RP2350 (findBootDrive).
BootDriveFinder bootDriveFinder(const std::filesystem::path& emulatorDrive = {});

}  // namespace halyx
