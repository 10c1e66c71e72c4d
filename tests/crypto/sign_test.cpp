/*
 * Checks the Ed25519 wrappers and their conversion to X25519. A key pair is derived from a 32-byte
 * seed and compared with fixed vectors, and its 64-byte secret key is used to sign. Verification
 * must accept the exact signature and refuse any change to the message, signature or key, or a
 * wrong size. Signing refuses a short secret key by throwing CryptoError. Converted secret and
 * public keys must form one X25519 pair whose Diffie-Hellman result matches from both sides, and
 * bad sizes or an encoding that is not a curve point are refused with a CryptoError message.
 */
#include "core/crypto/sign.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crypto/dh.h"
#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "support/hex.h"

namespace halyx {
namespace {

using test::fromHex;

// RFC 8032 section 7.1, tests 1 to 3.
TEST(Ed25519, Rfc8032) {
  struct Case {
    std::string seed, publicKey, message, signature;
  };
  // Each case gives seed, public key, message and signature as hex. The messages are empty, one
  // byte and two bytes long.
  const std::vector<Case> cases = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46b"
       "d25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c"
       "387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc659"
       "4a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const auto& c : cases) {
    const Ed25519KeyPair pair = ed25519FromSeed(fromHex(c.seed));
    EXPECT_EQ(hexEncode(pair.publicKey), c.publicKey);
    // The secret key is the seed followed by the public key.
    EXPECT_EQ(hexEncode(pair.secretKey), c.seed + c.publicKey);
    const Bytes message = fromHex(c.message);
    // Ed25519 signing has no random input, so the signature is compared byte for byte with the
    // expected one.
    EXPECT_EQ(hexEncode(ed25519Sign(pair.secretKey, message)), c.signature) << c.seed;
    EXPECT_TRUE(ed25519Verify(pair.publicKey, message, fromHex(c.signature))) << c.seed;
  }
}

TEST(Ed25519, VerifyRefusesChangesAndWrongSizes) {
  // Generated pairs are random, so only sizes and sign-then-verify behaviour can be checked: 32
  // bytes public, 64 bytes secret.
  const Ed25519KeyPair pair = ed25519Generate();
  EXPECT_EQ(pair.publicKey.size(), 32u);
  EXPECT_EQ(pair.secretKey.size(), 64u);
  const Bytes signature = ed25519Sign(pair.secretKey, "message");
  EXPECT_TRUE(ed25519Verify(pair.publicKey, "message", signature));
  // Changing one letter of the message must make verification fail.
  EXPECT_FALSE(ed25519Verify(pair.publicKey, "messagE", signature));
  Bytes changed = signature;
  // A single flipped bit in byte 10 of the signature must also fail.
  changed[10] ^= 1;
  EXPECT_FALSE(ed25519Verify(pair.publicKey, "message", changed));
  EXPECT_FALSE(ed25519Verify(ed25519Generate().publicKey, "message", signature));
  // Truncated keys (31 bytes) and signatures (63 bytes) make verify return false rather than
  // throw.
  EXPECT_FALSE(ed25519Verify(ByteView(pair.publicKey.data(), 31), "message", signature));
  EXPECT_FALSE(ed25519Verify(pair.publicKey, "message", ByteView(signature.data(), 63)));
  try {
    // Signing with only the first 32 bytes of the secret key is refused with a CryptoError, unlike
    // verify's plain false.
    ed25519Sign(ByteView(pair.secretKey.data(), 32), "message");
    ADD_FAILURE();
  } catch (const CryptoError& error) {
    EXPECT_STREQ(error.what(), "ed25519: bad private key");
  }
}

// Both halves of the conversion land on the same X25519 pair, so a Diffie-Hellman between two
// converted Ed25519 keys agrees from either side.
TEST(Ed25519ToX25519, ConvertedKeysAgree) {
  const Ed25519KeyPair alice = ed25519Generate(), bob = ed25519Generate();
  const SecretBytes aliceX = ed25519SecretToX25519(alice.secretKey);
  // Converting the secret and deriving its X25519 public key gives the same bytes as converting
  // the Ed25519 public key.
  EXPECT_EQ(x25519PublicKey(aliceX), ed25519PublicToX25519(alice.publicKey));
  EXPECT_EQ(x25519(aliceX, ed25519PublicToX25519(bob.publicKey)),
            x25519(ed25519SecretToX25519(bob.secretKey), ed25519PublicToX25519(alice.publicKey)));
}

TEST(Ed25519ToX25519, RefusesWrongSizesAndNonPoints) {
  // Runs a conversion and returns its CryptoError message, or "no error" if it returns normally;
  // it is generic so each case can pass its own lambda.
  const auto error = [](auto convert) {
    try {
      convert();
    } catch (const CryptoError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // 32 bytes where the 64-byte secret form is expected, and a 31-byte public key, are both
  // refused.
  EXPECT_EQ(error([] { ed25519SecretToX25519(Bytes(32, 1)); }), "ed25519->x25519: invalid private key");
  EXPECT_EQ(error([] { ed25519PublicToX25519(Bytes(31, 1)); }), "ed25519->x25519: invalid public key");
  // y = 2 has no x on the curve: not a point.
  Bytes notAPoint(32, 0);
  // The encoding is little-endian with all other bytes zero, so setting byte 0 alone encodes y =
  // 2.
  notAPoint[0] = 2;
  EXPECT_EQ(error([&] { ed25519PublicToX25519(notAPoint); }), "ed25519->x25519: invalid public key");
}

}  // namespace
}  // namespace halyx
