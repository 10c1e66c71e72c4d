/*
 * Tests the board's SHA-512 against the FIPS 180-2 examples and against libsodium, and checks its
 * streaming calls and the wiping of its context. digestHex is the one-shot path. The other tests
 * call hv_sha512_init, then any number of hv_sha512_update calls, then hv_sha512_final, and
 * compare the result with the one-shot digest.
 */
#include "hv_sha512.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/crypto/encoding.h"
#include "core/crypto/init.h"
#include "firmware/sample_bytes.h"

namespace halyx {
namespace {

// Hashes the whole view in one call and returns the 64-byte digest as 128 hex digits.
std::string digestHex(ByteView data) {
  std::array<std::uint8_t, 64> digest{};
  hv_sha512(digest.data(), data.data(), data.size());
  return hexEncode(digest);
}

// FIPS 180-2 examples: empty, one block, and messages whose padding needs a second block.
TEST(BoardSha512, KnownAnswers) {
  struct Case {
    std::string message, digest;
  };
  const std::vector<Case> cases = {
      {"", "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f"
           "63b931bd47417a81a538327af927da3e"},
      {"abc", "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
              "454d4423643ce80e2a9ac94fa54ca49f"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca0"
       "31ad85c7a71dd70354ec631238ca3445"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
       "nopqrstu",
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433a"
       "c7d329eeb6dd26545e96e55b874be909"},
  };
  for (const auto& [message, digest] : cases) EXPECT_EQ(digestHex(message), digest) << message;
}

// Every length across the padding boundaries (111, 112, 127, 128 bytes, ...) against libsodium.
TEST(BoardSha512, MatchesLibsodiumAtEveryLengthUpTo300) {
  initCrypto();
  // SHA-512 needs 17 padding bytes in 128-byte blocks. Lengths 112 to 127 and 240 to 255 therefore
  // spill into an extra block, and 128 and 256 fill whole blocks.
  for (std::uint32_t length = 0; length <= 300; ++length) {
    // The length is also the round number, so each length gets its own bytes from stream 1.
    const Bytes message = test::sampleBytes(length, length, 1);
    std::array<std::uint8_t, 64> expected{};
    crypto_hash_sha512(expected.data(), message.data(), message.size());
    EXPECT_EQ(digestHex(message), hexEncode(expected)) << "length " << length;
  }
}

// A message fed in two pieces, split at every point, or a byte at a time, hashes as one piece.
TEST(BoardSha512, PiecesHashLikeTheWhole) {
  const Bytes message = test::sampleBytes(300, 7, 2);
  const std::string whole = digestHex(message);
  // split runs from 0 to the full length inclusive, so an empty first or empty second update is
  // covered.
  for (std::size_t split = 0; split <= message.size(); ++split) {
    hv_sha512_context context;
    hv_sha512_init(&context);
    hv_sha512_update(&context, message.data(), split);
    hv_sha512_update(&context, message.data() + split, message.size() - split);
    std::array<std::uint8_t, 64> digest{};
    hv_sha512_final(&context, digest.data());
    EXPECT_EQ(hexEncode(digest), whole) << "split at " << split;
  }
  hv_sha512_context context;
  hv_sha512_init(&context);
  // Feeding one byte per update fills every 128-byte block a byte at a time.
  for (std::uint8_t byte : message) hv_sha512_update(&context, &byte, 1);
  std::array<std::uint8_t, 64> digest{};
  hv_sha512_final(&context, digest.data());
  EXPECT_EQ(hexEncode(digest), whole);
}

// The context held the message (for a signature, the secret nonce prefix): final clears it.
TEST(BoardSha512, FinalWipesTheContext) {
  hv_sha512_context context;
  hv_sha512_init(&context);
  const Bytes secret(100, 0x5a);
  hv_sha512_update(&context, secret.data(), secret.size());
  std::array<std::uint8_t, 64> digest{};
  hv_sha512_final(&context, digest.data());
  // Reads the context as raw bytes. Every byte being zero shows that final cleared the buffered
  // message and the state.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&context);
  EXPECT_EQ(std::count(bytes, bytes + sizeof context, 0), std::ptrdiff_t(sizeof context));
}

}  // namespace
}  // namespace halyx
