#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include "core/crypto/encoding.h"
#include "core/crypto/init.h"
#include "firmware/sample_bytes.h"
#include "hv_crypto.h"
#include "support/hex.h"

namespace halyx {
namespace {

using test::fromHex;

std::string sharedHex(const Bytes& secret, const Bytes& peer) {
  std::array<std::uint8_t, 32> shared{};
  EXPECT_EQ(hv_x25519(shared.data(), secret.data(), peer.data()), 0);
  return hexEncode(shared);
}

// RFC 7748 section 5.2. The second input again with its top bit cleared: that bit is ignored.
TEST(BoardX25519, Rfc7748Vectors) {
  struct Case {
    std::string scalar, u, result;
  };
  const std::vector<Case> cases = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a413",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const auto& c : cases) EXPECT_EQ(sharedHex(fromHex(c.scalar), fromHex(c.u)), c.result) << c.u;
}

// RFC 7748 section 5.2: k = u = 9, then repeatedly u = old k, k = X25519(k, u).
TEST(BoardX25519, Rfc7748Iterations) {
  Bytes k = fromHex("0900000000000000000000000000000000000000000000000000000000000000");
  Bytes u = k;
  for (int iteration = 1; iteration <= 1000; ++iteration) {
    Bytes next(32);
    ASSERT_EQ(hv_x25519(next.data(), k.data(), u.data()), 0);
    u = k;
    k = next;
    if (iteration == 1) {
      EXPECT_EQ(hexEncode(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(hexEncode(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

// RFC 7748 section 6.1.
TEST(BoardX25519, Rfc7748DiffieHellman) {
  const Bytes alice = fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Bytes bob = fromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  Bytes alicePublic(32), bobPublic(32);
  hv_x25519_public_key(alicePublic.data(), alice.data());
  hv_x25519_public_key(bobPublic.data(), bob.data());
  EXPECT_EQ(hexEncode(alicePublic), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hexEncode(bobPublic), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(sharedHex(alice, bobPublic), shared);
  EXPECT_EQ(sharedHex(bob, alicePublic), shared);
}

// Random secrets and peers (half of them with the ignored top bit set): libsodium's bytes.
TEST(BoardX25519, MatchesLibsodium) {
  initCrypto();
  for (std::uint32_t round = 0; round < 300; ++round) {
    const Bytes secret = test::sampleBytes(32, round, 4);
    const Bytes peer = test::sampleBytes(32, round, 5);
    std::array<std::uint8_t, 32> expected{};
    ASSERT_EQ(crypto_scalarmult(expected.data(), secret.data(), peer.data()), 0) << "round " << round;
    ASSERT_EQ(sharedHex(secret, peer), hexEncode(expected)) << "round " << round;
    std::array<std::uint8_t, 32> publicKey{}, expectedPublic{};
    hv_x25519_public_key(publicKey.data(), secret.data());
    crypto_scalarmult_base(expectedPublic.data(), secret.data());
    ASSERT_EQ(hexEncode(publicKey), hexEncode(expectedPublic)) << "round " << round;
  }
}

// u-coordinates of small order (and their other encodings: p + u, and with the top bit set) give
// an all-zero secret for every scalar: the call fails and leaves the output zeroed, as libsodium's
// does.
TEST(BoardX25519, SmallOrderPeerFailsWithZeroedOutput) {
  const std::vector<std::string> peers = {
      "0000000000000000000000000000000000000000000000000000000000000000",  // 0
      "0100000000000000000000000000000000000000000000000000000000000000",  // 1
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",  // order 8
      "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",  // order 8
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p - 1
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p + 1
      "0000000000000000000000000000000000000000000000000000000000000080",  // 0, top bit set
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b880",  // order 8, top bit set
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // p, top bit set
  };
  initCrypto();
  for (std::uint32_t round = 0; round < 3; ++round) {
    const Bytes secret = test::sampleBytes(32, round, 6);
    for (const std::string& peer : peers) {
      Bytes shared(32, 0xaa);
      EXPECT_EQ(hv_x25519(shared.data(), secret.data(), fromHex(peer).data()), -1) << peer;
      EXPECT_EQ(shared, Bytes(32, 0)) << peer;
      Bytes expected(32);
      EXPECT_EQ(crypto_scalarmult(expected.data(), secret.data(), fromHex(peer).data()), -1) << peer;
    }
  }
}

// A peer given as u + p (a non-canonical encoding) is the same point as u.
TEST(BoardX25519, NonCanonicalPeerIsReducedModP) {
  const Bytes secret = test::sampleBytes(32, 9, 7);
  Bytes publicKey(32);
  hv_x25519_public_key(publicKey.data(), secret.data());
  // 9 + p = 2^255 - 10.
  const Bytes nine = fromHex("f6ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  EXPECT_EQ(sharedHex(secret, nine), hexEncode(publicKey));
}

}  // namespace
}  // namespace halyx
