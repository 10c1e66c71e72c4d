// envelope_fuzz.cpp: openEnvelope on arbitrary bytes, and the envelope reader on arbitrary text
// that was sealed to the device (opening must give the text back unchanged).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "core/crypto/sign.h"
#include "core/messaging/envelope.h"
#include "core/wire/device_list.h"

namespace {

struct FixedDevice {
  halyx::Ed25519KeyPair key = halyx::ed25519FromSeed(halyx::Bytes(32, 0x02));
  std::string id = halyx::deviceIdFromKey(key.publicKey);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const FixedDevice device;
  try {
    halyx::readEnvelope(halyx::openEnvelope(halyx::ByteView(data, size), device.id, device.key.secretKey));
  } catch (const std::exception&) {
  }
  const std::string text(reinterpret_cast<const char*>(data), size);
  const halyx::Bytes sealed =
      halyx::internal::sealEnvelopeWithEphemeral(device.id, device.key.publicKey, text, halyx::Bytes(32, 0x09));
  try {
    if (halyx::openEnvelope(sealed, device.id, device.key.secretKey) != text) std::abort();
    halyx::readEnvelope(text);
  } catch (const std::exception&) {
  }
  return 0;
}
