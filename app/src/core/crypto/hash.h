// hash.h: SHA-256, SHA-512 and HMAC-SHA-256.
#pragma once

#include "core/crypto/secret.h"

namespace halyx {

constexpr std::size_t kSha256Size = 32;
constexpr std::size_t kSha512Size = 64;

// 32-byte SHA-256 digest.
Bytes sha256(ByteView data);

// 64-byte SHA-512 digest.
Bytes sha512(ByteView data);

// 32-byte HMAC-SHA-256 tag. Keys of any length; keys longer than 64 bytes are hashed first.
// The internal state, which holds the padded key, is wiped afterwards.
Bytes hmacSha256(ByteView key, ByteView message);

// The same tag produced directly into wiped memory, for tags that are themselves keys (the
// ratchet's chain and message keys).
SecretBytes hmacSha256Secret(ByteView key, ByteView message);

}  // namespace halyx
