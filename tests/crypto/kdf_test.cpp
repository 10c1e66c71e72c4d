/*
 * Checks the HKDF-SHA256 and Argon2id wrappers through their public calls only. HKDF is compared
 * with fixed extract and expand vectors, and its output length is probed at and past the largest
 * size it accepts. Argon2id is checked for the CryptoError messages it gives on bad input, for its
 * 32-byte output length, and for repeating the same output on the same inputs. It is also checked
 * that changing any one input changes the output.
 */
#include "core/crypto/kdf.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "support/hex.h"

namespace halyx {
namespace {

// Fills last - first + 1 consecutive byte values, so byteRange(0x00, 0x0c) gives the 13 bytes
// 0..12. Callers keep first <= last <= 0xff, because the uint8_t counter wraps past 0xff.
Bytes byteRange(int first, int last) {
  Bytes out(static_cast<std::size_t>(last - first + 1));
  std::iota(out.begin(), out.end(), static_cast<std::uint8_t>(first));
  return out;
}

// RFC 5869 appendix A, the three SHA-256 cases.
TEST(Hkdf, Rfc5869) {
  struct Case {
    std::string name;
    Bytes ikm, salt, info;
    std::string prk, okm;
  };
  // Each case carries the expected extract result (prk) and expand result (okm) as lowercase hex,
  // so they compare directly with hexEncode.
  const std::vector<Case> cases = {
      {"basic", Bytes(22, 0x0b), byteRange(0x00, 0x0c), byteRange(0xf0, 0xf9),
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"long inputs", byteRange(0x00, 0x4f), byteRange(0x60, 0xaf), byteRange(0xb0, 0xff),
       "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09"
       "da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"empty salt and info", Bytes(22, 0x0b), {}, {},
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hexEncode(hkdfSha256Extract(c.salt, c.ikm)), c.prk) << c.name;
    // Two hex characters encode one byte, so the requested length is half the string length; a
    // 64-character expectation asks for 32 bytes.
    EXPECT_EQ(hexEncode(hkdfSha256(c.salt, c.ikm, c.info, c.okm.size() / 2)), c.okm) << c.name;
  }
}

TEST(Hkdf, LengthLimitIs255Blocks) {
  struct Case {
    std::size_t length;
    bool ok;
  };
  // One SHA-256 block is 32 bytes, so 255 blocks give 8160 bytes, the largest accepted size. 8161
  // would need a 256th block and must throw. A length of 0 succeeds with an empty result.
  for (const auto& [length, ok] : std::vector<Case>{{0, true}, {1, true}, {8160, true}, {8161, false}}) {
    if (ok) {
      EXPECT_EQ(hkdfSha256("salt", "ikm", "info", length).size(), length);
      continue;
    }
    try {
      hkdfSha256("salt", "ikm", "info", length);
      // Reached only if the oversized request returned normally; the length is recorded so the
      // failing case is visible.
      ADD_FAILURE() << length;
    } catch (const CryptoError& error) {
      EXPECT_STREQ(error.what(), "hkdf expand failed");
    }
  }
  // The last block of a maximal output is the 255th: a shorter request is a prefix of it.
  const SecretBytes full = hkdfSha256("salt", "ikm", "info", 8160);
  // Both calls use the same salt, ikm and info, so the 100-byte output must match the first 100
  // bytes of the 8160-byte one.
  const SecretBytes part = hkdfSha256("salt", "ikm", "info", 100);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), full.begin()));
}

// Turns the call's outcome into one string, either the CryptoError message or "no error", so each
// case is a single EXPECT_EQ. The password is fixed at "1234".
std::string argon2Error(ByteView salt, std::uint64_t ops, std::size_t mem) {
  try {
    argon2id("1234", salt, ops, mem);
  } catch (const CryptoError& error) {
    return error.what();
  }
  return "no error";
}

TEST(Argon2id, RefusesBadSaltAndLimits) {
  const Bytes salt(16, 7);
  // The salt must be exactly 16 bytes: one byte short and one byte over are both refused.
  EXPECT_EQ(argon2Error(Bytes(15, 7), 3, 1 << 20), "argon2id: bad salt size");
  EXPECT_EQ(argon2Error(Bytes(17, 7), 3, 1 << 20), "argon2id: bad salt size");
  // A pass count of zero and a 1024-byte memory limit are both reported with the same "out of
  // memory" message, and this test pins that wording.
  EXPECT_EQ(argon2Error(salt, 0, 1 << 20), "argon2id: out of memory");
  EXPECT_EQ(argon2Error(salt, 3, 1024), "argon2id: out of memory");
  // Three passes over 1 << 20 bytes (1 MiB) with a 16-byte salt is a valid setting.
  EXPECT_EQ(argon2Error(salt, 3, 1 << 20), "no error");
}

TEST(Argon2id, OutputDependsOnEveryInput) {
  const Bytes salt(16, 7);
  const SecretBytes base = argon2id("1234", salt, 2, 1 << 20);
  EXPECT_EQ(base.size(), 32u);
  // The same inputs give the same bytes again. Each line after this changes one input (password,
  // salt, pass count, then memory from 1 MiB to 2 << 20 = 2 MiB) and expects different output.
  EXPECT_EQ(argon2id("1234", salt, 2, 1 << 20), base);
  EXPECT_NE(argon2id("1235", salt, 2, 1 << 20), base);
  EXPECT_NE(argon2id("1234", Bytes(16, 8), 2, 1 << 20), base);
  EXPECT_NE(argon2id("1234", salt, 3, 1 << 20), base);
  EXPECT_NE(argon2id("1234", salt, 2, 2 << 20), base);
}

}  // namespace
}  // namespace halyx
