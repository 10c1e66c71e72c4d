// hpke.cpp: HPKE built from the facade's X25519, HKDF-SHA-256 and AES-256-GCM (the system's
// OpenSSL has no HPKE interface).
#include "core/crypto/hpke.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "core/crypto/aead.h"
#include "core/crypto/dh.h"
#include "core/crypto/error.h"
#include "core/crypto/kdf.h"
#include "core/crypto/random.h"

namespace halyx {
namespace {

// "KEM" || kem_id 0x0020.
constexpr std::array<std::uint8_t, 5> kKemSuite = {'K', 'E', 'M', 0x00, 0x20};
// "HPKE" || kem_id 0x0020 || kdf_id 0x0001 || aead_id 0x0002.
constexpr std::array<std::uint8_t, 10> kHpkeSuite = {'H', 'P', 'K', 'E', 0x00, 0x20, 0x00, 0x01, 0x00, 0x02};
// Every labelled HKDF input begins with this prefix, followed by a suite id and a label.
constexpr std::string_view kVersionLabel = "HPKE-v1";
constexpr std::uint8_t kModeBase = 0x00;

// Appends byte strings into wiped memory (labelled inputs may carry shared secrets).
SecretBytes joinSecret(std::initializer_list<ByteView> parts) {
  // Totals are summed first so a single reserve suffices and the inserts never reallocate.
  std::size_t total = 0;
  for (const ByteView part : parts) total += part.size();
  SecretBytes out;
  out.reserve(total);
  for (const ByteView part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

SecretBytes labeledExtract(ByteView suite, ByteView salt, std::string_view label, ByteView ikm) {
  // The labelled input may contain the raw DH output, so it is assembled in SecretBytes.
  return hkdfSha256Extract(salt, joinSecret({kVersionLabel, suite, label, ikm}));
}

SecretBytes labeledExpand(ByteView suite, ByteView prk, std::string_view label, ByteView info,
                          std::size_t length) {
  // An oversized length throws here; hpkeSeal reports it as "hpke seal failed" and hpkeOpen as
  // nothing.
  if (length > kHkdfMaxLength) throw CryptoError("hkdf expand failed");
  // The requested length is prefixed as two big-endian bytes; for example, 32 becomes {0x00,
  // 0x20}.
  const std::array<std::uint8_t, 2> size = {static_cast<std::uint8_t>(length >> 8),
                                            static_cast<std::uint8_t>(length)};
  return hkdfSha256Expand(prk, joinSecret({size, kVersionLabel, suite, label, info}), length);
}

SecretBytes extractAndExpand(ByteView dh, ByteView kemContext) {
  // The salt is empty. The raw X25519 output is never used as a key directly, only through this
  // extract.
  const SecretBytes prk = labeledExtract(kKemSuite, {}, "eae_prk", dh);
  // kemContext is enc followed by the recipient's public key, so both sides must pass identical
  // keys to reach the same 32-byte secret.
  return labeledExpand(kKemSuite, prk, "shared_secret", kemContext, 32);
}

// The base-mode context of one message: its key, its nonce (sequence 0) and the exporter secret.
struct Context {
  SecretBytes key;
  SecretBytes nonce;
  SecretBytes exporterSecret;
};

// Base mode has no PSK, so psk_id_hash is taken over empty input and the PSK itself is the empty
// ikm in the "secret" extract.
Context keySchedule(ByteView sharedSecret, ByteView info) {
  const SecretBytes pskIdHash = labeledExtract(kHpkeSuite, {}, "psk_id_hash", {});
  const SecretBytes infoHash = labeledExtract(kHpkeSuite, {}, "info_hash", info);
  const std::array<std::uint8_t, 1> mode = {kModeBase};
  // Key, nonce and exporter secret all expand from this same context: the mode byte, then
  // psk_id_hash, then info_hash.
  const SecretBytes context = joinSecret({mode, pskIdHash, infoHash});
  // Here the shared secret is the salt, not the ikm.
  const SecretBytes secret = labeledExtract(kHpkeSuite, sharedSecret, "secret", {});
  // Only sequence 0 is ever used, so base_nonce serves directly as the GCM nonce with no XOR of a
  // counter.
  return Context{labeledExpand(kHpkeSuite, secret, "key", context, kAesGcmKeySize),
                 labeledExpand(kHpkeSuite, secret, "base_nonce", context, kAesGcmNonceSize),
                 labeledExpand(kHpkeSuite, secret, "exp", context, 32)};
}

SecretBytes exportSecret(const Context& context, ByteView exportContext, std::size_t length) {
  // A zero-length export skips derivation entirely and returns empty.
  if (length == 0) return {};
  return labeledExpand(kHpkeSuite, context.exporterSecret, "sec", exportContext, length);
}

HpkeSealed sealOnce(ByteView recipientPublic, ByteView ephemeralSecret, ByteView info, ByteView aad,
                    ByteView plaintext, ByteView exportContext, std::size_t exportLength) {
  // enc is the ephemeral public key, and it is sent to the recipient unchanged.
  Bytes enc = x25519PublicKey(ephemeralSecret);
  // This throws for a small-order recipient key; hpkeSealWithEphemeral rewrites that as "hpke seal
  // failed".
  const SecretBytes dh = x25519(ephemeralSecret, recipientPublic);
  const SecretBytes sharedSecret = extractAndExpand(dh, joinSecret({enc, recipientPublic}));
  const Context context = keySchedule(sharedSecret, info);
  Bytes ciphertext = aesGcmSeal(context.key, context.nonce, plaintext, aad);
  return HpkeSealed{std::move(enc), std::move(ciphertext), exportSecret(context, exportContext, exportLength)};
}

std::optional<HpkeOpened> openOnce(ByteView recipientSecret, ByteView recipientPublic, ByteView enc, ByteView info,
                                   ByteView aad, ByteView ciphertext, ByteView exportContext,
                                   std::size_t exportLength) {
  // By Diffie-Hellman symmetry this equals the sender's x25519(ephemeral, recipientPublic).
  const SecretBytes dh = x25519(recipientSecret, enc);
  // If recipientPublic does not belong to recipientSecret, the kem context differs, the derived
  // key differs, and the tag check below fails.
  const SecretBytes sharedSecret = extractAndExpand(dh, joinSecret({enc, recipientPublic}));
  const Context context = keySchedule(sharedSecret, info);
  auto plaintext = aesGcmOpen(context.key, context.nonce, ciphertext, aad);
  if (!plaintext) return std::nullopt;
  return HpkeOpened{std::move(*plaintext), exportSecret(context, exportContext, exportLength)};
}

}  // namespace

namespace internal {

HpkeSealed hpkeSealWithEphemeral(ByteView recipientPublic, ByteView ephemeralSecret, ByteView info,
                                 ByteView aad, ByteView plaintext, ByteView exportContext,
                                 std::size_t exportLength) {
  // This size check sits outside the try so its specific message survives; every later CryptoError
  // is collapsed into one message.
  if (recipientPublic.size() != kX25519KeySize) throw CryptoError("hpke: bad recipient key");
  try {
    return sealOnce(recipientPublic, ephemeralSecret, info, aad, plaintext, exportContext, exportLength);
  } catch (const CryptoError&) {
    throw CryptoError("hpke seal failed");
  }
}

}  // namespace internal

HpkeSealed hpkeSeal(ByteView recipientPublic, ByteView info, ByteView aad, ByteView plaintext,
                    ByteView exportContext, std::size_t exportLength) {
  if (recipientPublic.size() != kX25519KeySize) throw CryptoError("hpke: bad recipient key");
  // The ephemeral secret is drawn afresh on every call and held in SecretBytes.
  const SecretBytes ephemeral = randomSecretBytes(kX25519KeySize);
  return internal::hpkeSealWithEphemeral(recipientPublic, ephemeral, info, aad, plaintext, exportContext,
                                         exportLength);
}

std::optional<HpkeOpened> hpkeOpen(ByteView recipientSecret, ByteView recipientPublic, ByteView enc, ByteView info,
                                   ByteView aad, ByteView ciphertext, ByteView exportContext,
                                   std::size_t exportLength) {
  if (recipientSecret.size() != kX25519KeySize || recipientPublic.size() != kX25519KeySize) return std::nullopt;
  // These checks mirror aesGcmOpen's own checks, so malformed input returns before any scalar
  // multiplication.
  if (enc.size() != kHpkeEncSize || ciphertext.size() < kAesGcmTagSize) return std::nullopt;
  try {
    return openOnce(recipientSecret, recipientPublic, enc, info, aad, ciphertext, exportContext, exportLength);
  } catch (const CryptoError&) {
    return std::nullopt;
  }
}

std::optional<HpkeOpened> hpkeOpen(ByteView recipientSecret, ByteView enc, ByteView info, ByteView aad,
                                   ByteView ciphertext, ByteView exportContext, std::size_t exportLength) {
  if (recipientSecret.size() != kX25519KeySize) return std::nullopt;
  try {
    // The public key is derived afresh here, which costs the scalar multiplication the other
    // overload avoids.
    const Bytes recipientPublic = x25519PublicKey(recipientSecret);
    return hpkeOpen(recipientSecret, recipientPublic, enc, info, aad, ciphertext, exportContext, exportLength);
  } catch (const CryptoError&) {
    return std::nullopt;
  }
}

}  // namespace halyx
