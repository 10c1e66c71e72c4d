/*
 * Tests AES-256-GCM sealing and opening: published known answers, and that the tag binds both the
 * associated data and every byte of the sealed output. It also checks that wrong key or nonce
 * sizes throw when sealing and fail when opening. A sealed value is the ciphertext followed by a
 * 16-byte tag, and aesGcmOpen gives an empty result instead of throwing.
 */
#include "core/crypto/aead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "support/hex.h"

namespace halyx {
namespace {

using test::fromHex;

// The AES-256 cases of the original GCM test set (McGrew and Viega, cases 13 to 15).
TEST(AesGcm, KnownAnswers) {
  struct Case {
    // All fields are hex, so a 64-digit key is 32 bytes and a 24-digit nonce is 12 bytes.
    std::string name, key, nonce, plaintext, sealed;
  };
  const std::vector<Case> cases = {
      {"empty", std::string(64, '0'), std::string(24, '0'), "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {"one zero block", std::string(64, '0'), std::string(24, '0'), std::string(32, '0'),
       "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {"four blocks", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
       "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
       "b16aedf5aa0de657ba637b391aafd255",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
       "c5f61e6393ba7a0abcc9f662898015adb094dac5d93471bdec1a502270e3cc6c"},
  };
  for (const auto& c : cases) {
    const Bytes key = fromHex(c.key), nonce = fromHex(c.nonce), plaintext = fromHex(c.plaintext);
    // Sealing with empty associated data must give exactly sealed, and opening sealed must return
    // the plaintext.
    EXPECT_EQ(hexEncode(aesGcmSeal(key, nonce, plaintext, {})), c.sealed) << c.name;
    const auto opened = aesGcmOpen(key, nonce, fromHex(c.sealed), {});
    ASSERT_TRUE(opened) << c.name;
    EXPECT_EQ(Bytes(opened->begin(), opened->end()), plaintext) << c.name;
  }
}

TEST(AesGcm, EmptyPlaintextIsJustTheTagAndBindsTheAad) {
  const Bytes key(32, 1), nonce(12, 2);
  const Bytes tag = aesGcmSeal(key, nonce, {}, "header");
  EXPECT_EQ(tag.size(), 16u);
  const auto opened = aesGcmOpen(key, nonce, tag, "header");
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
  // With no ciphertext, the tag alone authenticates the associated data, so a different or empty
  // one must fail.
  EXPECT_FALSE(aesGcmOpen(key, nonce, tag, "other"));
  EXPECT_FALSE(aesGcmOpen(key, nonce, tag, {}));
}

TEST(AesGcm, AnyChangedByteFailsToOpen) {
  const Bytes key(32, 1), nonce(12, 2);
  const Bytes sealed = aesGcmSeal(key, nonce, "attack at dawn", "aad");
  // The 14 bytes of "attack at dawn" plus the 16-byte tag give 30.
  ASSERT_EQ(sealed.size(), 14u + 16u);
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    Bytes changed = sealed;
    // Flipping the low bit of each byte in turn covers both the ciphertext and the tag.
    changed[i] ^= 0x01;
    EXPECT_FALSE(aesGcmOpen(key, nonce, changed, "aad")) << "byte " << i;
  }
  Bytes otherKey = key;
  otherKey[31] ^= 0x80;
  EXPECT_FALSE(aesGcmOpen(otherKey, nonce, sealed, "aad"));
  EXPECT_FALSE(aesGcmOpen(key, Bytes(12, 3), sealed, "aad"));
  // Dropping the last byte cuts the tag short, which must fail too.
  EXPECT_FALSE(aesGcmOpen(key, nonce, ByteView(sealed.data(), sealed.size() - 1), "aad"));
}

TEST(AesGcm, WrongSizesAreRefusedBeforeTheCipher) {
  struct Case {
    std::size_t key, nonce;
  };
  // Only a 32-byte key with a 12-byte nonce is accepted; a 16-byte key is refused as well.
  for (const auto& [keySize, nonceSize] : std::vector<Case>{{31, 12}, {33, 12}, {16, 12}, {32, 11}, {32, 16}, {0, 0}}) {
    const Bytes key(keySize, 1), nonce(nonceSize, 2);
    try {
      aesGcmSeal(key, nonce, "x", {});
      ADD_FAILURE() << keySize << "/" << nonceSize;
    } catch (const CryptoError& error) {
      EXPECT_STREQ(error.what(), "aes-gcm: bad key/iv size");
    }
    EXPECT_FALSE(aesGcmOpen(key, nonce, Bytes(32, 0), {})) << keySize << "/" << nonceSize;
  }
  const Bytes key(32, 1), nonce(12, 2);
  // Inputs of 0, 1 or 15 bytes are shorter than a tag and cannot open.
  for (std::size_t size : {0, 1, 15}) EXPECT_FALSE(aesGcmOpen(key, nonce, Bytes(size, 0), {})) << size;
}

}  // namespace
}  // namespace halyx
