// dh.h: X25519 Diffie-Hellman (prekeys, ratchet keys, HPKE).
#pragma once

#include <cstddef>

#include "core/crypto/secret.h"

namespace halyx {

constexpr std::size_t kX25519KeySize = 32;

struct X25519KeyPair {
  Bytes publicKey;        // 32 bytes
  SecretBytes secretKey;  // 32 bytes
};

// A fresh key pair: 32 random secret bytes and their base-point multiple.
X25519KeyPair x25519Generate();

// The public key of a 32-byte secret key. Throws CryptoError "x25519: bad key size" for
// another size.
Bytes x25519PublicKey(ByteView secretKey);

// The raw 32-byte shared secret (not hashed). Throws CryptoError "x25519: bad key size" unless
// both keys are 32 bytes and "x25519: invalid public key" when the result is all zeros (a peer
// key of small order).
SecretBytes x25519(ByteView secretKey, ByteView publicKey);

}  // namespace halyx
