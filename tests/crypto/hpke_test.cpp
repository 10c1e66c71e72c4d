/*
 * Tests HPKE with X25519, SHA-256 and AES-256-GCM. hpkeSeal makes an enc, a ciphertext and an
 * optional exported secret for a recipient's public key. hpkeOpen recovers the plaintext and the
 * same exported secret with the recipient's secret key. A vector file checks exact outputs through
 * a seal that takes a fixed ephemeral key, and the other tests check what each input binds and
 * which sizes are refused. Seal errors throw CryptoError, while opening gives an empty result.
 */
#include "core/crypto/hpke.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/crypto/dh.h"
#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "support/hex.h"

namespace halyx {
namespace {

using test::fromHex;

// Reads a hex string field; at throws if the field is missing.
Bytes hexField(const nlohmann::json& object, const char* name) {
  return fromHex(object.at(name).get<std::string>());
}

// The RFC 9180 vectors of the program's suite (AES-256-GCM): with the vector's ephemeral key,
// sealing gives the same enc, ciphertext and exported values, and the recipient opens them.
TEST(Hpke, ReproducesTheRfc9180Vectors) {
  // HALYX_SOURCE_DIR is a string literal joined to the path, so the vectors are read from the
  // source tree.
  std::ifstream file(HALYX_SOURCE_DIR "/tests/crypto/vectors/hpke-rfc9180-x25519-sha256.json");
  ASSERT_TRUE(file);
  const nlohmann::json vectors = nlohmann::json::parse(file);
  int checked = 0;
  for (const auto& vector : vectors) {
    // Keeps only base-mode vectors for X25519 with HKDF-SHA256 (kem 0x20, kdf 1) and AES-256-GCM
    // (aead 2).
    if (vector.at("mode") != 0 || vector.at("kem_id") != 0x20 || vector.at("kdf_id") != 1 ||
        vector.at("aead_id") != 2) {
      continue;
    }
    const Bytes info = hexField(vector, "info"), pkR = hexField(vector, "pkRm"), skR = hexField(vector, "skRm");
    const Bytes skE = hexField(vector, "skEm"), enc = hexField(vector, "enc");
    // Only the first encryption is used, since each seal here handles a single message at sequence
    // number 0.
    const auto& first = vector.at("encryptions").at(0);  // sequence number 0
    const Bytes aad = hexField(first, "aad"), plaintext = hexField(first, "pt"), ciphertext = hexField(first, "ct");
    // Sealing repeats for each export entry, because the exporter context and length are seal
    // arguments.
    for (const auto& exported : vector.at("exports")) {
      const Bytes context = hexField(exported, "exporter_context");
      const std::size_t length = exported.at("L");
      const std::string value = exported.at("exported_value");

      // Passing skE makes the seal deterministic, so enc and ciphertext can be compared with the
      // vector.
      const HpkeSealed sealed =
          internal::hpkeSealWithEphemeral(pkR, skE, info, aad, plaintext, context, length);
      EXPECT_EQ(sealed.enc, enc);
      EXPECT_EQ(sealed.ciphertext, ciphertext);
      EXPECT_EQ(hexEncode(sealed.exported), value);

      const auto opened = hpkeOpen(skR, enc, info, aad, ciphertext, context, length);
      ASSERT_TRUE(opened);
      EXPECT_EQ(Bytes(opened->plaintext.begin(), opened->plaintext.end()), plaintext);
      EXPECT_EQ(hexEncode(opened->exported), value);
      ++checked;
    }
  }
  // At least three checks show that the file loaded and the filter kept some vectors.
  EXPECT_GE(checked, 3);
}

struct Recipient {
  // Each Recipient draws a new key pair.
  X25519KeyPair keys = x25519Generate();
};

TEST(Hpke, SealOpensOnlyWithTheSameKeyInfoAndAad) {
  const Recipient recipient;
  const HpkeSealed sealed = hpkeSeal(recipient.keys.publicKey, "info", "aad", "hello", "ctx", 32);
  EXPECT_EQ(sealed.enc.size(), 32u);
  // 5 plaintext bytes plus the 16-byte tag give 21, and enc is a 32-byte X25519 public key.
  EXPECT_EQ(sealed.ciphertext.size(), 5u + 16u);
  EXPECT_EQ(sealed.exported.size(), 32u);

  const auto opened = hpkeOpen(recipient.keys.secretKey, sealed.enc, "info", "aad", sealed.ciphertext, "ctx", 32);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->plaintext.begin(), opened->plaintext.end()), "hello");
  EXPECT_EQ(opened->exported, sealed.exported);

  EXPECT_FALSE(hpkeOpen(x25519Generate().secretKey, sealed.enc, "info", "aad", sealed.ciphertext, "ctx", 32));
  EXPECT_FALSE(hpkeOpen(recipient.keys.secretKey, sealed.enc, "other", "aad", sealed.ciphertext, "ctx", 32));
  EXPECT_FALSE(hpkeOpen(recipient.keys.secretKey, sealed.enc, "info", "other", sealed.ciphertext, "ctx", 32));
  Bytes enc = sealed.enc;
  // One changed byte of enc changes the shared secret, so the tag no longer checks.
  enc[5] ^= 1;
  EXPECT_FALSE(hpkeOpen(recipient.keys.secretKey, enc, "info", "aad", sealed.ciphertext, "ctx", 32));
  Bytes ciphertext = sealed.ciphertext;
  ciphertext[0] ^= 1;
  EXPECT_FALSE(hpkeOpen(recipient.keys.secretKey, sealed.enc, "info", "aad", ciphertext, "ctx", 32));
  // A different exporter context opens the message but exports another secret.
  const auto otherContext = hpkeOpen(recipient.keys.secretKey, sealed.enc, "info", "aad", sealed.ciphertext, "x", 32);
  ASSERT_TRUE(otherContext);
  EXPECT_NE(otherContext->exported, sealed.exported);
}

TEST(Hpke, OpenWithAKeptPublicKeyNeedsTheMatchingOne) {
  const Recipient recipient;
  const HpkeSealed sealed = hpkeSeal(recipient.keys.publicKey, "info", {}, "hello", "ctx", 32);
  // This overload also takes the recipient's public key, which must match the secret key.
  const auto opened = hpkeOpen(recipient.keys.secretKey, recipient.keys.publicKey, sealed.enc, "info", {},
                               sealed.ciphertext, "ctx", 32);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->plaintext.begin(), opened->plaintext.end()), "hello");
  EXPECT_EQ(opened->exported, sealed.exported);

  EXPECT_FALSE(hpkeOpen(recipient.keys.secretKey, x25519Generate().publicKey, sealed.enc, "info", {},
                        sealed.ciphertext, "ctx", 32));
  // A 31-byte public key is refused as well.
  EXPECT_FALSE(hpkeOpen(recipient.keys.secretKey, ByteView(recipient.keys.publicKey.data(), 31), sealed.enc, "info",
                        {}, sealed.ciphertext, "ctx", 32));
}

TEST(Hpke, EverySealUsesAFreshEphemeralKey) {
  const Recipient recipient;
  const HpkeSealed a = hpkeSeal(recipient.keys.publicKey, "i", {}, "same", {}, 0);
  const HpkeSealed b = hpkeSeal(recipient.keys.publicKey, "i", {}, "same", {}, 0);
  EXPECT_NE(a.enc, b.enc);
  // A fresh enc means a fresh key schedule, so the same plaintext seals differently.
  EXPECT_NE(a.ciphertext, b.ciphertext);
  // An export length of 0 gives no exported bytes.
  EXPECT_TRUE(a.exported.empty());
}

TEST(Hpke, EmptyPlaintextAndNoExport) {
  const Recipient recipient;
  const HpkeSealed sealed = hpkeSeal(recipient.keys.publicKey, {}, {}, {}, {}, 0);
  // With no plaintext, the ciphertext is just the 16-byte tag.
  EXPECT_EQ(sealed.ciphertext.size(), 16u);
  const auto opened = hpkeOpen(recipient.keys.secretKey, sealed.enc, {}, {}, sealed.ciphertext, {}, 0);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->plaintext.empty());
  EXPECT_TRUE(opened->exported.empty());
}

// Seals "x" with fixed inputs and returns the CryptoError message, or "no error".
std::string sealError(ByteView recipientPublic, std::size_t exportLength) {
  try {
    hpkeSeal(recipientPublic, "info", {}, "x", {}, exportLength);
  } catch (const CryptoError& error) {
    return error.what();
  }
  return "no error";
}

TEST(Hpke, SealErrors) {
  const Recipient recipient;
  EXPECT_EQ(sealError(Bytes(31, 9), 0), "hpke: bad recipient key");
  EXPECT_EQ(sealError(Bytes(33, 9), 0), "hpke: bad recipient key");
  // The all-zero key has the right size but gives an all-zero DH output, so the seal fails with
  // the general message.
  EXPECT_EQ(sealError(Bytes(32, 0), 0), "hpke seal failed");  // small order: all-zero DH
  // 8160 is 255 × 32, the most bytes HKDF-SHA256 can expand to, so one byte more fails.
  EXPECT_EQ(sealError(recipient.keys.publicKey, 8161), "hpke seal failed");
  EXPECT_EQ(sealError(recipient.keys.publicKey, 8160), "no error");
}

TEST(Hpke, OpenRefusesBadSizesAndSmallOrderEnc) {
  const Recipient recipient;
  const HpkeSealed sealed = hpkeSeal(recipient.keys.publicKey, {}, {}, "x", {}, 0);
  const ByteView secret = recipient.keys.secretKey;
  // Each refused call puts one input out of range: a 31-byte secret or enc, a 33-byte enc, a
  // ciphertext shorter than a tag, an all-zero enc, or an export one byte too long.
  EXPECT_FALSE(hpkeOpen(ByteView(secret.data(), 31), sealed.enc, {}, {}, sealed.ciphertext, {}, 0));
  EXPECT_FALSE(hpkeOpen(secret, ByteView(sealed.enc.data(), 31), {}, {}, sealed.ciphertext, {}, 0));
  EXPECT_FALSE(hpkeOpen(secret, concatBytes({sealed.enc, "x"}), {}, {}, sealed.ciphertext, {}, 0));
  EXPECT_FALSE(hpkeOpen(secret, sealed.enc, {}, {}, ByteView(sealed.ciphertext.data(), 15), {}, 0));
  EXPECT_FALSE(hpkeOpen(secret, Bytes(32, 0), {}, {}, sealed.ciphertext, {}, 0));
  EXPECT_FALSE(hpkeOpen(secret, sealed.enc, {}, {}, sealed.ciphertext, {}, 8161));
  // The unchanged inputs still open, so each refusal above comes from its one changed input.
  EXPECT_TRUE(hpkeOpen(secret, sealed.enc, {}, {}, sealed.ciphertext, {}, 0));
}

}  // namespace
}  // namespace halyx
