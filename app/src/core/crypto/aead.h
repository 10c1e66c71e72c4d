// aead.h: AES-256-GCM, the one authenticated cipher of the program (halyx file, tunnel answers,
// HPKE). The 16-byte tag always travels right after the ciphertext.
#pragma once

#include <cstddef>
#include <functional>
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

// The same sealed bytes handed to `sink` in order, in pieces of at most `pieceSize` bytes (the tag
// is the last piece), for a plaintext too large to be held a second time as ciphertext. Stops and
// returns false as soon as `sink` does; throws what aesGcmSeal throws.
bool aesGcmSealInPieces(ByteView key, ByteView nonce, ByteView plaintext, ByteView aad, std::size_t pieceSize,
                        const std::function<bool(ByteView)>& sink);

// The plaintext, or nothing for wrong key or nonce sizes, input shorter than the tag, a tag that
// does not verify or any cipher failure. Never throws.
std::optional<SecretBytes> aesGcmOpen(ByteView key, ByteView nonce, ByteView sealed, ByteView aad);

}  // namespace halyx
