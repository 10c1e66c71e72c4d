// ratchet_decrypt_fuzz.cpp: ratchetDecrypt of arbitrary messages against a fixed receiving
// session. Input: the 40 header bytes (ratchet key, pn, n), the 12-byte nonce, then the
// ciphertext. A message that returns nothing, or throws, must leave the session unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/crypto/error.h"
#include "core/crypto/sign.h"
#include "core/messaging/ratchet.h"
#include "core/messaging/x3dh.h"

namespace {

using namespace halyx;

X25519KeyPair fixedPair(std::uint8_t fill) {
  SecretBytes secret(32, fill);
  Bytes publicKey = x25519PublicKey(secret);
  return X25519KeyPair{std::move(publicKey), std::move(secret)};
}

// Bob's session after the session start from Alice's fixed keys, before any message arrived.
RatchetSession fixedReceiver() {
  const Ed25519KeyPair alice = ed25519FromSeed(Bytes(32, 0x01));
  const Ed25519KeyPair bob = ed25519FromSeed(Bytes(32, 0x02));
  X25519KeyPair spk = fixedPair(0x03);
  const SignedPrekey prekey{7, std::move(spk.publicKey), std::move(spk.secretKey), 0};
  return x3dhRespond(bob.secretKey, bob.publicKey, alice.publicKey, prekey, fixedPair(0x04).publicKey);
}

std::uint32_t bigEndian(const std::uint8_t* data) {
  return static_cast<std::uint32_t>(data[0]) << 24 | static_cast<std::uint32_t>(data[1]) << 16 |
         static_cast<std::uint32_t>(data[2]) << 8 | data[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const RatchetSession start = fixedReceiver();
  static const std::string startJson = sessionToJson(start).dump();
  if (size < 52) return 0;
  const RatchetMessage message{RatchetHeader{Bytes(data, data + 32), bigEndian(data + 32), bigEndian(data + 36)},
                               Bytes(data + 40, data + 52), Bytes(data + 52, data + size)};
  RatchetSession session = start;
  try {
    if (internal::ratchetDecryptWithKeys(session, message, [] { return fixedPair(0x07); })) return 0;
  } catch (const CryptoError&) {
  }
  if (sessionToJson(session).dump() != startJson) std::abort();
  return 0;
}
