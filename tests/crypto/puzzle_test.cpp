/*
 * Checks the sign-up proof of work. A nonce is lowercase hex without leading zeros, appended to
 * the challenge, and the SHA-256 of the result must start with at least the requested number of
 * zero bits. leadingZeroBits is tested on its own with hand-built digests. solveSignupPuzzle is
 * then checked for refusing bit counts it will not attempt, and for returning exactly the nonce a
 * plain one-thread count from zero would find. Finally, the optional stop callback must end a long
 * search quickly with a "cancelled" error.
 */
#include "core/crypto/puzzle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/crypto/hash.h"

namespace halyx {
namespace {

// Lowercase hex with no leading zeros: 0 gives "0" and 255 gives "ff". At most 16 digits plus the
// terminator fit in 17 chars.
std::string hexOf(std::uint64_t n) {
  char text[17];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(n));
  return text;
}

int zeroBitsOf(const std::string& text) { return leadingZeroBits(sha256(text).data()); }

// The plain definition: try n = 0, 1, 2, ... on one thread.
std::string smallestByOneThread(const std::string& challenge, int bits) {
  // Stops at the first n that qualifies, so its result is the smallest solution by definition. It
  // loops without end if none exists, so it is only used with bit counts up to 18.
  for (std::uint64_t n = 0;; ++n) {
    if (zeroBitsOf(challenge + hexOf(n)) >= bits) return hexOf(n);
  }
}

TEST(LeadingZeroBits, CountsFromTheFirstByteOn) {
  struct Case {
    std::vector<std::uint8_t> prefix;
    int bits;
  };
  // Example {0x00, 0x00, 0x20}: two zero bytes give 16 bits, and 0x20 is 00100000, which adds 2
  // more for 18.
  const std::vector<Case> cases = {{{0x80}, 0}, {{0x7f}, 1}, {{0x01}, 7}, {{0x00, 0xff}, 8},
                                   {{0x00, 0x00, 0x20}, 18}, {{0x00, 0x00, 0x00, 0x01}, 31}};
  for (const auto& [prefix, bits] : cases) {
    std::uint8_t digest[32] = {};
    std::copy(prefix.begin(), prefix.end(), digest);
    digest[31] |= 1;  // past the prefix something is set
    EXPECT_EQ(leadingZeroBits(digest), bits) << bits;
  }
  const std::uint8_t zero[32] = {};
  // With no bit set, all 32 × 8 = 256 bits count.
  EXPECT_EQ(leadingZeroBits(zero), 256);
}

TEST(SignupPuzzle, RefusesMoreThan28BitsTakenAsUnsigned) {
  // 28 is the highest accepted count. Negative values read as unsigned become huge (-1 becomes
  // 4294967295), so they are refused along with 29 and above.
  for (const std::int32_t bits : {29, 32, 1000, -1, INT32_MIN}) {
    try {
      solveSignupPuzzle("challenge", bits);
      ADD_FAILURE() << bits;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "The relay asked for an unreasonable sign-up puzzle.") << bits;
    }
  }
}

TEST(SignupPuzzle, ZeroBitsIsAlwaysZero) {
  // Any hash has at least zero leading zero bits, so the first candidate, n = 0, wins even for an
  // empty challenge.
  EXPECT_EQ(solveSignupPuzzle("", 0), "0");
  EXPECT_EQ(solveSignupPuzzle("anything", 0), "0");
}

// The parallel search returns exactly the smallest solution, for challenges whose length puts the
// hex suffix on either side of a SHA-256 block boundary.
TEST(SignupPuzzle, ReturnsTheSmallestSolution) {
  struct Case {
    std::string challenge;
    int bits;
  };
  // The 60- and 120-character challenges put the nonce near the 64-byte block edge. For example,
  // 60 characters plus a 5-digit nonce fill bytes 60..64, which spans two blocks.
  const std::vector<Case> cases = {{"seed.1", 8},  {std::string(60, 'c'), 8}, {std::string(120, 'q'), 10},
                                   {"relay:alice:1700000000000", 12}, {"x", 16},
                                   {"seed-with-a-later-answer", 18}};
  for (const auto& [challenge, bits] : cases) {
    const std::string nonce = solveSignupPuzzle(challenge, bits);
    EXPECT_GE(zeroBitsOf(challenge + nonce), bits) << challenge;
    // Equality with the one-thread search shows that the parallel search picks the smallest
    // qualifying n, not merely some valid one.
    EXPECT_EQ(nonce, smallestByOneThread(challenge, bits)) << challenge;
  }
}

TEST(SignupPuzzle, EightBitsGiveAZeroFirstByte) {
  const std::string nonce = solveSignupPuzzle("halyx-test-challenge", 8);
  EXPECT_EQ(sha256("halyx-test-challenge" + nonce)[0], 0);
  // The nonce uses only lowercase hex digits, and it starts with '0' only when it is exactly "0".
  EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(nonce == "0" || nonce[0] != '0') << nonce;
}

// With 28 bits the search takes many seconds; a stop request must end it within a fraction of one.
TEST(SignupPuzzle, StopsSoonAfterCancellation) {
  const auto start = std::chrono::steady_clock::now();
  // Counts how often the solver polls stop; atomic so the count stays correct if the solver calls
  // it from several threads. The callback turns true 100 ms in, and the 600 ms bound leaves the
  // rest for the search to notice.
  std::atomic<int> asked{0};
  const auto stop = [&] {
    ++asked;
    return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(100);
  };
  try {
    solveSignupPuzzle("a challenge that needs long work", 28, stop);
    ADD_FAILURE() << "not cancelled";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "The sign-up puzzle was cancelled.");
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::milliseconds(600));
  // More than one call shows the solver polls repeatedly rather than once at the start.
  EXPECT_GT(asked.load(), 1);
}

}  // namespace
}  // namespace halyx
