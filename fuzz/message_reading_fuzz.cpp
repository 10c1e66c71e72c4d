// message_reading_fuzz.cpp: what a device reads when it polls its queue: the relay's answer
// (ids, base64 envelopes, dropped count), and the payload a ratchet message decrypts to. The first
// byte chooses the reader; the rest is its input.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "core/crypto/sign.h"
#include "core/messaging/payload.h"
#include "core/messaging/queued_messages.h"

namespace {

struct FixedSender {
  halyx::Ed25519KeyPair key = halyx::ed25519FromSeed(halyx::Bytes(32, 0x03));
  halyx::RatchetHeader header{halyx::Bytes(32, 0x04), 1, 2};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const FixedSender sender;
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    if (data[0] % 2 == 0) {
      halyx::readQueuedBatch(halyx::RelayKind::Duz, text);
    } else {
      halyx::readMessagePayload(halyx::ByteView(data + 1, size - 1), std::string(32, 'a'), std::string(32, 'b'),
                                sender.header, sender.key.publicKey);
    }
  } catch (const std::exception&) {
  }
  return 0;
}
