// hpke.h: one-shot HPKE (RFC 9180) with the program's one suite: base mode, DHKEM(X25519,
// HKDF-SHA256), HKDF-SHA256, AES-256-GCM. Each call seals or opens exactly one message (sequence
// number 0) and may export one secret from the same context, which the tunnel uses to
// authenticate the relay's answer.
#pragma once

#include <cstddef>
#include <optional>

#include "core/crypto/secret.h"

namespace halyx {

constexpr std::size_t kHpkeEncSize = 32;

struct HpkeSealed {
  Bytes enc;             // the sender's ephemeral X25519 public key, 32 bytes
  Bytes ciphertext;      // plaintext size + 16 bytes
  SecretBytes exported;  // exportLength bytes, empty when 0
};

struct HpkeOpened {
  SecretBytes plaintext;
  SecretBytes exported;  // exportLength bytes, empty when 0
};

// Seals `plaintext` to a 32-byte X25519 public key with a fresh ephemeral key. Throws CryptoError
// "hpke: bad recipient key" when the key is not 32 bytes and "hpke seal failed" for any other
// failure (a small-order recipient key, an export longer than 8160 bytes).
HpkeSealed hpkeSeal(ByteView recipientPublic, ByteView info, ByteView aad, ByteView plaintext,
                    ByteView exportContext, std::size_t exportLength);

// Opens what hpkeSeal made with the recipient's 32-byte X25519 secret key. Never throws: nothing
// for wrong key sizes, a ciphertext shorter than 16 bytes or any failure to decapsulate, decrypt
// or export.
std::optional<HpkeOpened> hpkeOpen(ByteView recipientSecret, ByteView enc, ByteView info, ByteView aad,
                                   ByteView ciphertext, ByteView exportContext, std::size_t exportLength);

// The same open for a caller that keeps the recipient's 32-byte public key beside its secret key:
// deriving it again costs a scalar multiplication on every open. A public key that does not belong
// to `recipientSecret` makes the open fail (nothing), never a wrong plaintext.
std::optional<HpkeOpened> hpkeOpen(ByteView recipientSecret, ByteView recipientPublic, ByteView enc, ByteView info,
                                   ByteView aad, ByteView ciphertext, ByteView exportContext,
                                   std::size_t exportLength);

namespace internal {

// hpkeSeal with a caller-chosen ephemeral secret key, so known-answer tests can reproduce fixed
// outputs. Everything else uses hpkeSeal, which never reuses an ephemeral key.
HpkeSealed hpkeSealWithEphemeral(ByteView recipientPublic, ByteView ephemeralSecret, ByteView info,
                                 ByteView aad, ByteView plaintext, ByteView exportContext,
                                 std::size_t exportLength);

}  // namespace internal
}  // namespace halyx
