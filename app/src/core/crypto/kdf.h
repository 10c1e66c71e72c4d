// kdf.h: key derivation: HKDF-SHA-256 for keys from shared secrets, Argon2id for keys from PINs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/crypto/secret.h"

namespace halyx {

constexpr std::size_t kHkdfMaxLength = 255 * 32;
constexpr std::size_t kArgon2SaltSize = 16;
constexpr std::size_t kArgon2OutputSize = 32;

// HKDF-SHA-256 extract then expand to `length` bytes; an empty salt stands for 32 zero bytes.
// Throws CryptoError "hkdf expand failed" when length exceeds 8160. The intermediate key is wiped.
SecretBytes hkdfSha256(ByteView salt, ByteView ikm, ByteView info, std::size_t length);

// HKDF extract alone: the 32-byte pseudo-random key.
SecretBytes hkdfSha256Extract(ByteView salt, ByteView ikm);

// HKDF expand alone, from a pseudo-random key of any length; same length limit and error.
SecretBytes hkdfSha256Expand(ByteView prk, ByteView info, std::size_t length);

// Argon2id (version 1.3, parallelism 1) of `password` to 32 bytes, with `opsLimit` passes over
// `memLimit` bytes. Throws CryptoError "argon2id: bad salt size" unless the salt is 16 bytes,
// and "argon2id: out of memory" for every failure of the hash itself.
SecretBytes argon2id(ByteView password, ByteView salt, std::uint64_t opsLimit, std::size_t memLimit);

}  // namespace halyx
