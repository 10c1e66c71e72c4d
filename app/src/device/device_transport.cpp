// device_transport.cpp: picks the transport to the board for one exchange.
#include "device/device_transport.h"

#include <system_error>

#include "device/boot_drive.h"
#include "device/hid_transport.h"
#ifdef HALYX_BOARD_EMULATOR
#include "device/emulator_transport.h"
#endif

namespace halyx {

std::unique_ptr<DeviceTransport> openDevice(const std::string& emulatorSocket) {
#ifdef HALYX_BOARD_EMULATOR
  // An emulator socket is honoured only when one is named in an emulator build. Otherwise the
  // socket name is ignored and USB HID is used.
  if (!emulatorSocket.empty()) return openEmulatorDevice(emulatorSocket);
#else
  (void)emulatorSocket;
#endif
  return openHidDevice(systemHidLibrary());
}

BootDriveFinder bootDriveFinder(const std::filesystem::path& emulatorDrive) {
#ifdef HALYX_BOARD_EMULATOR
  if (!emulatorDrive.empty()) {
    // The path is checked on every call, so the drive counts as gone once its INFO_UF2.TXT
    // disappears. No volume label is checked.
    return [emulatorDrive]() -> std::filesystem::path {
      std::error_code error;
      return std::filesystem::is_regular_file(emulatorDrive / "INFO_UF2.TXT", error) ? emulatorDrive
                                                                                    : std::filesystem::path();
    };
  }
#else
  (void)emulatorDrive;
#endif
  // Each call rescans the mount table.
  return [] { return findBootDrive(); };
}

}  // namespace halyx
