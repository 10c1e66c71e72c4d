/*
 * Tests the byte encoding helpers: padded standard Base64 with a strict decoder, lowercase hex,
 * constant-time comparison, byte concatenation and random bytes. A second Base64 encoder must give
 * the same text as the first for any size. Every decoding failure throws CryptoError with the
 * single message "invalid base64".
 */
#include "core/crypto/encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crypto/error.h"
#include "core/crypto/random.h"

namespace halyx {
namespace {

// RFC 4648 section 10.
TEST(Base64, EncodesWithPadding) {
  struct Case {
    std::string bytes, text;
  };
  const std::vector<Case> cases = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                   {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                   {"foobar", "Zm9vYmFy"}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64Encode(bytes), text);
    const Bytes decoded = base64Decode(text);
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), bytes) << text;
  }
  // These bytes map to the two highest digits, so the encoder must use '+' and '/', not the
  // URL-safe characters.
  EXPECT_EQ(base64Encode(Bytes{0xfb, 0xff, 0xbf}), "+/+/");
}

TEST(Base64, DecodesOnlyTheStrictForm) {
  const std::vector<std::string> invalid = {
      "Zg",         // no padding
      "Zg=",        // short padding
      "Zm9v\n",     // line break
      "Zm9v\nYmFy", // line break inside
      " Zm9v",      // leading blank
      "Zm9v Zg==",  // blank inside
      "Zm9vYg==x",  // trailing character
      "Zg==Zg==",   // data after padding
      "Zm9v====",   // padding alone
      "====",
      "Zh==",       // non-zero bits after the last byte
      "Zm9-",       // URL-safe alphabet
      "Zm9_",
      "Zm9v.",
      std::string("Zm9v\0", 5),
      "Zm\xdey",    // bytes of 0x80 and above are not digits
      "\x80\x80\x80\x80",
      "Zm9v\xff===",
  };
  for (const auto& text : invalid) {
    try {
      base64Decode(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const CryptoError& error) {
      EXPECT_STREQ(error.what(), "invalid base64") << text;
    }
  }
  // Empty text is the one input without digits that decodes, giving no bytes.
  EXPECT_TRUE(base64Decode("").empty());
}

TEST(Base64, RoundTripsEveryByteValue) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  // Lengths 0, 17, 34 and so on up to 255 step through remainders 0, 2 and 1 modulo 3, so every
  // padding form is covered.
  for (std::size_t length = 0; length <= all.size(); length += 17) {
    const Bytes part(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_EQ(base64Decode(base64Encode(part)), part) << length;
  }
}

TEST(Hex, LowercaseTwoCharactersAByte) {
  EXPECT_EQ(hexEncode(Bytes{}), "");
  EXPECT_EQ(hexEncode(Bytes{0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
  const std::string random = randomHex(16);
  EXPECT_EQ(random.size(), 32u);
  EXPECT_EQ(random.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two 16-byte draws are expected to differ.
  EXPECT_NE(randomHex(16), random);
}

TEST(ConstantTimeEqual, NeedsSameLengthAndBytes) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const std::vector<Case> cases = {{"", "", true},       {"abc", "abc", true}, {"abc", "abd", false},
                                   {"abc", "ab", false}, {"ab", "abc", false}, {"", "a", false}};
  // Strings of different lengths are unequal even when one is a prefix of the other.
  for (const auto& [a, b, equal] : cases) EXPECT_EQ(constantTimeEqual(a, b), equal) << a << "|" << b;
}

TEST(ConcatBytes, JoinsInOrder) {
  const Bytes tail{3, 4};
  // concatBytes takes strings and Bytes alike, and empty pieces add nothing.
  EXPECT_EQ(concatBytes({"ab", {}, tail, "c"}), (Bytes{'a', 'b', 3, 4, 'c'}));
  EXPECT_TRUE(concatBytes({}).empty());
}

TEST(Random, FreshBytesOfTheAskedSize) {
  EXPECT_EQ(randomBytes(0).size(), 0u);
  EXPECT_EQ(randomBytes(24).size(), 24u);
  EXPECT_EQ(randomSecretBytes(32).size(), 32u);
  EXPECT_NE(randomBytes(32), randomBytes(32));
}

}  // namespace
}  // namespace halyx

namespace halyx {
namespace {

TEST(Base64, PublicEncodingIsTheSameText) {
  // Sizes around the 3-byte groups and the encoder's internal pieces of 3 MiB.
  for (const std::size_t size : {0u, 1u, 2u, 3u, 4u, 1000u, 3u * (1u << 20) - 1, 3u * (1u << 20),
                                 3u * (1u << 20) + 2, 7u * (1u << 20) + 1}) {
    // Random contents give varied 3-byte groups. 3 MiB is 3 × 2^20 = 3145728 bytes, a multiple of
    // 3, so the sizes land just below, on and past a piece boundary.
    const Bytes data = randomBytes(size);
    EXPECT_EQ(base64EncodePublic(data), base64Encode(data)) << size;
  }
}

}  // namespace
}  // namespace halyx
