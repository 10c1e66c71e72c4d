// device_list_fuzz.cpp: readDeviceList on an arbitrary JSON text as received from a relay. A list
// it accepts must keep every rule (1 to 10 devices, ids that match their keys, 32-byte keys).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/crypto/init.h"
#include "core/wire/device_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = (halyx::initCrypto(), true);
  (void)started;
  const auto json = nlohmann::json::parse(data, data + size, nullptr, false);
  if (json.is_discarded()) return 0;
  const auto blob = halyx::readSignedBlob(json);
  if (!blob) return 0;
  const auto list = halyx::readDeviceList(*blob);
  if (!list) return 0;
  if (list->aik.size() != 32 || list->devices.empty() || list->devices.size() > 10) std::abort();
  for (const auto& device : list->devices) {
    if (device.dsk.size() != 32 || device.id != halyx::deviceIdFromKey(device.dsk)) std::abort();
  }
  return 0;
}
