/*
 * Checks SHA-256, SHA-512 and HMAC-SHA-256 against published test vectors, comparing results as
 * lowercase hex.
 */
#include "core/crypto/hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crypto/encoding.h"
#include "support/hex.h"

namespace halyx {
namespace {

using test::fromHex;

TEST(Sha2, KnownAnswers) {
  EXPECT_EQ(hexEncode(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The empty input must give the known digest of no data.
  EXPECT_EQ(hexEncode(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hexEncode(sha512("abc")),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
}

// RFC 4231 test cases 1, 2 and 6 (6: a key longer than the block is hashed first).
TEST(HmacSha256, Rfc4231) {
  struct Case {
    // The key is raw bytes; the message is text and the tag is lowercase hex.
    Bytes key;
    std::string message;
    std::string tag;
  };
  const std::vector<Case> cases = {
      {Bytes(20, 0x0b), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {Bytes{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Bytes(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& [key, message, tag] : cases) {
    EXPECT_EQ(hexEncode(hmacSha256(key, message)), tag) << message;
    // The Secret variant must give the same tag for every case.
    EXPECT_EQ(hexEncode(hmacSha256Secret(key, message)), tag) << message;
  }
}

}  // namespace
}  // namespace halyx
