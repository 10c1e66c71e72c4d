/*
 * Checks safety numbers from both ends: a 30-digit fingerprint for each side from its mailbox and
 * identity key, two fingerprints joined into 12 groups of five digits on three lines, the same
 * text whichever side computes it, and Core listing one number per contact whose key it holds.
 * Fixed mailboxes and keys give known answers, and fingerprintDigits gets hand-built 30-byte
 * hashes so each chunk's conversion is checked on its own.
 */
#include "core/devices/safety_number.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core.h"
#include "support/client_core.h"
#include "support/hex.h"
#include "support/offline_config.h"
#include "support/sample_account.h"
#include "support/temp_dir.h"

namespace halyx {
namespace {

const std::string kAliceMailbox = "0123456789abcdef0123456789abcdef";
const std::string kBobMailbox = "fedcba9876543210fedcba9876543210";

Bytes aliceKey() {
  Bytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

Bytes bobKey() { return Bytes(32, 0xaa); }

// Computed apart from this code, from the definition: SHA-512 over 0x0000 || aik || mailbox, then
// 5200 rounds of SHA-512 over the hash || aik.
TEST(SafetyNumber, MatchesKnownAnswers) {
  EXPECT_EQ(safetyFingerprint(kAliceMailbox, aliceKey()), "269808472048872852411237051966");
  EXPECT_EQ(safetyFingerprint(kBobMailbox, bobKey()), "256971742910029525116726963393");
  // Bob's 30 digits come first although alice is passed first.
  EXPECT_EQ(safetyNumber(kAliceMailbox, aliceKey(), kBobMailbox, bobKey()),
            "25697 17429 10029 52511\n67269 63393 26980 84720\n48872 85241 12370 51966");
}

TEST(SafetyNumber, IsTheSameTextOnBothSides) {
  EXPECT_EQ(safetyNumber(kAliceMailbox, aliceKey(), kBobMailbox, bobKey()),
            safetyNumber(kBobMailbox, bobKey(), kAliceMailbox, aliceKey()));
  const std::string same = safetyNumber(kAliceMailbox, aliceKey(), kAliceMailbox, aliceKey());
  // The layout holds even when both sides are equal: 60 digits, 9 spaces and 2 newlines make 71
  // characters.
  EXPECT_EQ(same.size(), 60u + 11u);
}

TEST(SafetyNumber, ChangesWithEitherKeyOrMailbox) {
  const std::string original = safetyNumber(kAliceMailbox, aliceKey(), kBobMailbox, bobKey());
  Bytes otherKey = bobKey();
  // Flipping the lowest bit of the last key byte must be enough to change the number.
  otherKey[31] ^= 1;
  EXPECT_NE(safetyNumber(kAliceMailbox, aliceKey(), kBobMailbox, otherKey), original);
  // Bob's key under alice's mailbox also changes it, so the mailbox feeds the hash too.
  EXPECT_NE(safetyNumber(kAliceMailbox, aliceKey(), kAliceMailbox, bobKey()), original);
}

TEST(SafetyNumber, WritesEachChunkAsFiveDigitsWithLeadingZeros) {
  struct Case {
    std::string chunkHex;
    std::string digits;
  };
  // Each 5-byte chunk is a 40-bit big-endian number, written as its value mod 100000 in five
  // digits: 0x186a0 is 100000 and gives 00000.
  const std::vector<Case> cases = {
      {"000000007b", "00123"},  // 123
      {"0000000000", "00000"},
      {"00000186a0", "00000"},  // 100000
      {"00000186a1", "00001"},  // 100001
      {"ffffffffff", "27775"},  // 2^40 - 1 = 1099511627775
  };
  for (const auto& [chunkHex, digits] : cases) {
    std::string hashHex;
    std::string expected;
    // Six copies make a 30-byte hash and the 30 expected digits.
    for (int i = 0; i < 6; ++i) {
      hashHex += chunkHex;
      expected += digits;
    }
    EXPECT_EQ(internal::fingerprintDigits(test::fromHex(hashHex)), expected) << chunkHex;
  }
}

TEST(SafetyNumber, CoreGivesOneForEachContactWithAKnownIdentityKey) {
  test::TempDir dir;
  Core core(test::offlineConfig(dir.path()));
  EXPECT_TRUE(core.safetyNumbers().empty());

  AccountState account = test::newAccount("alice");
  Contact bob;
  bob.handle = "bob";
  bob.mailbox = kBobMailbox;
  bob.aik = bobKey();
  Contact carol;  // asked for, but her device list was never fetched
  carol.handle = "carol";
  carol.mailbox = kAliceMailbox;
  account.contacts = {bob, carol};
  const std::string ownMailbox = account.identity.mailbox;
  const Bytes ownKey = account.identity.aikPub;
  test::openAccount(core, account);

  const auto numbers = core.safetyNumbers();
  // Only bob has an aik, so carol gets no entry.
  ASSERT_EQ(numbers.size(), 1u);
  EXPECT_EQ(numbers.at("bob"), safetyNumber(ownMailbox, ownKey, kBobMailbox, bobKey()));

  core.logout();
  EXPECT_TRUE(core.safetyNumbers().empty());
}

}  // namespace
}  // namespace halyx
