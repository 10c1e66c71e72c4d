// sign.h: Ed25519 signatures (account identity and device signing keys) and the conversion of
// those keys to their X25519 form for Diffie-Hellman.
#pragma once

#include <cstddef>

#include "core/crypto/secret.h"

namespace halyx {

constexpr std::size_t kEd25519PublicKeySize = 32;
constexpr std::size_t kEd25519SecretKeySize = 64;  // 32-byte seed, then the 32-byte public key
constexpr std::size_t kEd25519SignatureSize = 64;

struct Ed25519KeyPair {
  Bytes publicKey;         // 32 bytes
  SecretBytes secretKey;   // 64 bytes
};

// A fresh key pair.
Ed25519KeyPair ed25519Generate();

// The key pair of a 32-byte seed (the first half of a secret key). Throws CryptoError
// "ed25519: bad private key" for another size.
Ed25519KeyPair ed25519FromSeed(ByteView seed);

// 64-byte detached signature. Throws CryptoError "ed25519: bad private key" unless the secret key
// is 64 bytes.
Bytes ed25519Sign(ByteView secretKey, ByteView message);

// True only for a valid signature; false for wrong key or signature sizes.
bool ed25519Verify(ByteView publicKey, ByteView message, ByteView signature);

// The X25519 secret key of a 64-byte Ed25519 secret key (hash and clamp of the seed). Throws
// CryptoError "ed25519->x25519: invalid private key" for a wrong size or a failed conversion.
SecretBytes ed25519SecretToX25519(ByteView secretKey);

// The X25519 public key of a 32-byte Ed25519 public key (the birational map). Throws CryptoError
// "ed25519->x25519: invalid public key" for a wrong size or a point that does not convert.
Bytes ed25519PublicToX25519(ByteView publicKey);

}  // namespace halyx
