// device_transport.cpp: picks the transport to the board for one exchange.
#include "device/device_transport.h"

#include "device/hid_transport.h"
#ifdef HALYX_BOARD_EMULATOR
#include "device/emulator_transport.h"
#endif

namespace halyx {

std::unique_ptr<DeviceTransport> openDevice(const std::string& emulatorSocket) {
#ifdef HALYX_BOARD_EMULATOR
  if (!emulatorSocket.empty()) return openEmulatorDevice(emulatorSocket);
#else
  (void)emulatorSocket;
#endif
  return openHidDevice(systemHidLibrary());
}

}  // namespace halyx
