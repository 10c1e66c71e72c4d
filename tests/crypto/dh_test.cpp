/*
 * Tests X25519 against the RFC 7748 vectors and checks that generated key pairs derive the same
 * shared secret. Wrong sizes and small-order peer points must throw CryptoError with fixed
 * messages.
 */
#include "core/crypto/dh.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "support/hex.h"

namespace halyx {
namespace {

using test::fromHex;

// RFC 7748 section 5.2: the two single multiplications, then the iterated one (k, u = X25519(k,
// u), k), after 1 and 1000 rounds.
TEST(X25519, Rfc7748FunctionVectors) {
  struct Case {
    std::string scalar, u, out;
  };
  const std::vector<Case> cases = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hexEncode(x25519(fromHex(c.scalar), fromHex(c.u))), c.out);
  }
  // Both values start as the base point u = 9, stored little-endian in 32 bytes.
  Bytes k(32, 0), u(32, 0);
  k[0] = u[0] = 9;
  for (int round = 1; round <= 1000; ++round) {
    const SecretBytes next = x25519(k, u);
    // Each round the old k becomes u and the result becomes k, as the iterated vector requires.
    u = k;
    k.assign(next.begin(), next.end());
    // Round 1 is checked inside the loop because every later round overwrites k.
    if (round == 1) {
      EXPECT_EQ(hexEncode(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(hexEncode(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

// RFC 7748 section 6.1.
TEST(X25519, Rfc7748DiffieHellman) {
  const Bytes alice = fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Bytes bob = fromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  const Bytes alicePublic = x25519PublicKey(alice), bobPublic = x25519PublicKey(bob);
  EXPECT_EQ(hexEncode(alicePublic), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hexEncode(bobPublic), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(hexEncode(x25519(alice, bobPublic)), shared);
  EXPECT_EQ(hexEncode(x25519(bob, alicePublic)), shared);
}

TEST(X25519, GeneratedPairsAgree) {
  const X25519KeyPair a = x25519Generate(), b = x25519Generate();
  EXPECT_EQ(a.secretKey.size(), 32u);
  // A generated pair's public key must equal the one derived from its secret.
  EXPECT_EQ(a.publicKey, x25519PublicKey(a.secretKey));
  EXPECT_EQ(x25519(a.secretKey, b.publicKey), x25519(b.secretKey, a.publicKey));
  EXPECT_NE(a.publicKey, b.publicKey);
}

// Runs x25519 and returns the CryptoError message, or "no error" when nothing is thrown. Other
// exceptions pass through.
std::string x25519Error(ByteView secret, ByteView peer) {
  try {
    x25519(secret, peer);
  } catch (const CryptoError& error) {
    return error.what();
  }
  return "no error";
}

TEST(X25519, RefusesWrongSizesAndSmallOrderPeers) {
  const Bytes secret(32, 0x42);
  // Points of small order give the all-zero result: zero, one, and a point of order 8.
  Bytes one(32, 0);
  one[0] = 1;
  const Bytes order8 = fromHex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800");
  // Each of these peers gives an all-zero shared secret, which x25519 refuses instead of
  // returning.
  for (const Bytes& peer : {Bytes(32, 0), one, order8}) {
    EXPECT_EQ(x25519Error(secret, peer), "x25519: invalid public key") << hexEncode(peer);
  }
  // Both arguments are size-checked: a 31-byte secret and a 33-byte peer each give the size error.
  EXPECT_EQ(x25519Error(Bytes(31, 1), Bytes(32, 9)), "x25519: bad key size");
  EXPECT_EQ(x25519Error(secret, Bytes(33, 9)), "x25519: bad key size");
}

}  // namespace
}  // namespace halyx
