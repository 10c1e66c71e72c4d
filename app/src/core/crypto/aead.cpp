// aead.cpp: AES-256-GCM through OpenSSL's EVP interface.
#include "core/crypto/aead.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "core/crypto/error.h"

namespace halyx {
namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The context is freed by EVP_CIPHER_CTX_free when the pointer leaves scope, on every return and
// throw alike; a failed allocation yields a null pointer, which every caller checks before use.
CipherContext newContext() { return CipherContext(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free); }

// OpenSSL's update calls take int lengths, so every size passed through static_cast<int> is first
// checked here against INT_MAX.
bool fitsInt(std::size_t size) { return size <= static_cast<std::size_t>(INT_MAX); }

// Key, nonce length and nonce for one direction; false on any cipher failure.
bool start(EVP_CIPHER_CTX* context, bool encrypt, ByteView key, ByteView nonce) {
  // Encryption and decryption share the same setup sequence; only the init function differs.
  const auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  // The order matters: the first init selects AES-256-GCM with no key, the nonce length is then
  // set while no nonce is loaded, and only the second init supplies key and nonce. Callers have
  // already checked the nonce is 12 bytes.
  return init(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
         init(context, nullptr, nullptr, key.data(), nonce.data()) == 1;
}

// `out` must already be plaintext size + 16 bytes. Ciphertext fills the front, and the tag is
// written right after it.
bool sealInto(Bytes& out, ByteView key, ByteView nonce, ByteView plaintext, ByteView aad) {
  const CipherContext context = newContext();
  if (!context || !start(context.get(), true, key, nonce)) return false;
  int length = 0;
  // AAD goes through an update with a null output pointer, so it is authenticated but produces no
  // ciphertext. It must come before any plaintext.
  if (!aad.empty() &&
      EVP_EncryptUpdate(context.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) != 1) {
    return false;
  }
  // GCM encrypts byte for byte, so the ciphertext is exactly plaintext.size() bytes at the start
  // of `out`.
  if (!plaintext.empty() && EVP_EncryptUpdate(context.get(), out.data(), &length, plaintext.data(),
                                              static_cast<int>(plaintext.size())) != 1) {
    return false;
  }
  // For GCM the final call writes no bytes, so the tag read next can occupy the same offset. With
  // empty plaintext the output is the 16-byte tag alone.
  return EVP_EncryptFinal_ex(context.get(), out.data() + plaintext.size(), &length) == 1 &&
         EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kAesGcmTagSize,
                             out.data() + plaintext.size()) == 1;
}

bool openInto(SecretBytes& out, ByteView key, ByteView nonce, ByteView sealed, ByteView aad) {
  // aesGcmOpen has already rejected input shorter than the tag, so this subtraction cannot wrap.
  // For example, 40 sealed bytes give 24 ciphertext bytes followed by a 16-byte tag.
  const std::size_t cipherSize = sealed.size() - kAesGcmTagSize;
  const CipherContext context = newContext();
  if (!context || !start(context.get(), false, key, nonce)) return false;
  int length = 0;
  if (!aad.empty() &&
      EVP_DecryptUpdate(context.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) != 1) {
    return false;
  }
  // Decrypted bytes land in `out` before the tag is checked; only the final call below decides
  // whether the caller keeps them.
  if (cipherSize > 0 && EVP_DecryptUpdate(context.get(), out.data(), &length, sealed.data(),
                                          static_cast<int>(cipherSize)) != 1) {
    return false;
  }
  // OpenSSL takes a non-const pointer for the expected tag but only reads it.
  auto* tag = const_cast<std::uint8_t*>(sealed.data() + cipherSize);
  // The expected tag must be set before the final call, which is where GCM compares it. A mismatch
  // makes the final call fail, and aesGcmOpen then returns nothing.
  return EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kAesGcmTagSize, tag) == 1 &&
         EVP_DecryptFinal_ex(context.get(), out.data() + cipherSize, &length) == 1;
}

}  // namespace

Bytes aesGcmSeal(ByteView key, ByteView nonce, ByteView plaintext, ByteView aad) {
  if (key.size() != kAesGcmKeySize || nonce.size() != kAesGcmNonceSize) {
    throw CryptoError("aes-gcm: bad key/iv size");
  }
  // The whole sealed output, not just the plaintext, must fit an int.
  if (!fitsInt(plaintext.size() + kAesGcmTagSize) || !fitsInt(aad.size())) {
    throw CryptoError("aes-gcm encrypt failed");
  }
  // The buffer is sized for ciphertext plus tag.
  Bytes out(plaintext.size() + kAesGcmTagSize);
  if (!sealInto(out, key, nonce, plaintext, aad)) throw CryptoError("aes-gcm encrypt failed");
  return out;
}

bool aesGcmSealInPieces(ByteView key, ByteView nonce, ByteView plaintext, ByteView aad, std::size_t pieceSize,
                        const std::function<bool(ByteView)>& sink) {
  if (key.size() != kAesGcmKeySize || nonce.size() != kAesGcmNonceSize) {
    throw CryptoError("aes-gcm: bad key/iv size");
  }
  // A zero piece size would never advance the loop below, so it is rejected up front.
  if (pieceSize == 0 || !fitsInt(pieceSize) || !fitsInt(aad.size())) throw CryptoError("aes-gcm encrypt failed");
  const CipherContext context = newContext();
  int length = 0;
  if (!context || !start(context.get(), true, key, nonce) ||
      (!aad.empty() &&
       EVP_EncryptUpdate(context.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) != 1)) {
    throw CryptoError("aes-gcm encrypt failed");
  }
  // One buffer is reused for every piece, so each view handed to `sink` is only valid until `sink`
  // returns and must be copied if kept.
  Bytes piece(pieceSize);
  // With pieceSize 4 and 10 plaintext bytes, pieces of 4, 4 and 2 are sent, followed by the tag.
  // Empty plaintext sends only the tag.
  for (std::size_t at = 0; at < plaintext.size(); at += pieceSize) {
    const std::size_t size = std::min(pieceSize, plaintext.size() - at);
    if (EVP_EncryptUpdate(context.get(), piece.data(), &length, plaintext.data() + at, static_cast<int>(size)) != 1) {
      throw CryptoError("aes-gcm encrypt failed");
    }
    // `length` is the number of bytes this update actually wrote into `piece`.
    if (!sink(ByteView(piece.data(), static_cast<std::size_t>(length)))) return false;
  }
  std::uint8_t tag[kAesGcmTagSize];
  // The final call writes nothing for GCM, so `piece` serves only as a valid output pointer;
  // pieceSize is at least 1, so it always has storage.
  if (EVP_EncryptFinal_ex(context.get(), piece.data(), &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kAesGcmTagSize, tag) != 1) {
    throw CryptoError("aes-gcm encrypt failed");
  }
  return sink(ByteView(tag, kAesGcmTagSize));
}

std::optional<SecretBytes> aesGcmOpen(ByteView key, ByteView nonce, ByteView sealed, ByteView aad) {
  // Every failure in the open path is reported as no value rather than an exception.
  if (key.size() != kAesGcmKeySize || nonce.size() != kAesGcmNonceSize) return std::nullopt;
  if (sealed.size() < kAesGcmTagSize || !fitsInt(sealed.size()) || !fitsInt(aad.size())) {
    return std::nullopt;
  }
  SecretBytes out(sealed.size() - kAesGcmTagSize);
  if (!openInto(out, key, nonce, sealed, aad)) return std::nullopt;
  return out;
}

}  // namespace halyx
