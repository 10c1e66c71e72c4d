// aead.h: AES-256-GCM, the one authenticated cipher of the program (halyx file, tunnel answers,
// HPKE). The 16-byte tag always travels right after the ciphertext.
#pragma once

#include <cstddef>
#include <optional>

#include "core/crypto/secret.h"

namespace halyx {

constexpr std::size_t kAesGcmKeySize = 32;
constexpr std::size_t kAesGcmNonceSize = 12;
constexpr std::size_t kAesGcmTagSize = 16;

// Ciphertext followed by the tag (plaintext size + 16 bytes). Throws CryptoError
// "aes-gcm: bad key/iv size" for a key other than 32 or a nonce other than 12 bytes, and
// "aes-gcm encrypt failed" when the cipher fails.
Bytes aesGcmSeal(ByteView key, ByteView nonce, ByteView plaintext, ByteView aad);

// The plaintext, or nothing for wrong key or nonce sizes, input shorter than the tag, a tag that
// does not verify or any cipher failure. Never throws.
std::optional<SecretBytes> aesGcmOpen(ByteView key, ByteView nonce, ByteView sealed, ByteView aad);

}  // namespace halyx
