/*
 * Tests session start between two devices. x3dhInitiate builds the sender's session from its
 * identity keys and the peer's signed prekey, x3dhRespond builds the receiver's from the sender's
 * ephemeral key, and the pair is then driven with ratchetEncrypt and ratchetDecrypt. Other tests
 * check that small-order or short keys are refused and that x3dhSecret depends on input order. The
 * rest check when rotateSignedPrekeys adds a prekey and how many it keeps.
 */
#include "core/messaging/x3dh.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "core/crypto/sign.h"
#include "core/messaging/signed_prekeys.h"

namespace halyx {
namespace {

// Each device gets a fresh signing key pair and a signed prekey with id 7.
struct Device {
  Ed25519KeyPair dsk = ed25519Generate();
  SignedPrekey spk = makeSignedPrekey(7, 1700000000000);
};

std::string text(const std::optional<SecretBytes>& plaintext) {
  return plaintext ? std::string(plaintext->begin(), plaintext->end()) : "<nothing>";
}

TEST(X3dh, BothSidesStartTheSameSession) {
  const Device alice, bob;
  // The sender keeps its identity key, the prekey id and an ephemeral key for the header, and
  // takes the prekey as its remote ratchet key.
  RatchetSession sender = x3dhInitiate(alice.dsk.secretKey, alice.dsk.publicKey, bob.dsk.publicKey, bob.spk.publicKey, 7);
  EXPECT_TRUE(sender.pendingInit);
  EXPECT_EQ(sender.initIk, alice.dsk.publicKey);
  EXPECT_EQ(sender.initSpkId, 7u);
  EXPECT_EQ(sender.dhr, bob.spk.publicKey);
  ASSERT_EQ(sender.initEk.size(), 32u);

  RatchetSession receiver =
      x3dhRespond(bob.dsk.secretKey, bob.dsk.publicKey, alice.dsk.publicKey, bob.spk, sender.initEk);
  // The responder has nothing to announce, and no sending chain until it receives.
  EXPECT_FALSE(receiver.pendingInit);
  // Both sides use the initiator's identity key followed by the responder's as ad.
  EXPECT_EQ(receiver.ad, concatBytes({alice.dsk.publicKey, bob.dsk.publicKey}));
  EXPECT_EQ(receiver.ad, sender.ad);
  EXPECT_TRUE(receiver.cks.empty());

  const RatchetMessage first = ratchetEncrypt(sender, "hello");
  EXPECT_EQ(text(ratchetDecrypt(receiver, first)), "hello");
  // The receiver's first step reached the sender's sending chain.
  EXPECT_EQ(receiver.ckr, sender.cks);
  EXPECT_EQ(text(ratchetDecrypt(sender, ratchetEncrypt(receiver, "hi back"))), "hi back");
  EXPECT_EQ(text(ratchetDecrypt(receiver, ratchetEncrypt(sender, "and again"))), "and again");
  // Every message the sender sends still carries the x3dh header.
  EXPECT_TRUE(sender.pendingInit);
}

TEST(X3dh, ReceiverWithAnyOtherKeyCannotRead) {
  const Device alice, bob, mallory;
  RatchetSession sender = x3dhInitiate(alice.dsk.secretKey, alice.dsk.publicKey, bob.dsk.publicKey, bob.spk.publicKey, 7);
  const RatchetMessage first = ratchetEncrypt(sender, "hello");
  struct Case {
    std::string name;
    std::function<RatchetSession()> respond;
  };
  // Each case changes one input to x3dhRespond, and the mismatched session yields nothing rather
  // than throwing.
  const std::vector<Case> cases = {
      {"claimed sender is another device",
       [&] { return x3dhRespond(bob.dsk.secretKey, bob.dsk.publicKey, mallory.dsk.publicKey, bob.spk, sender.initEk); }},
      {"another prekey",
       [&] { return x3dhRespond(bob.dsk.secretKey, bob.dsk.publicKey, alice.dsk.publicKey, mallory.spk, sender.initEk); }},
      {"another device key",
       [&] { return x3dhRespond(mallory.dsk.secretKey, bob.dsk.publicKey, alice.dsk.publicKey, bob.spk, sender.initEk); }},
      {"another ephemeral key",
       [&] { return x3dhRespond(bob.dsk.secretKey, bob.dsk.publicKey, alice.dsk.publicKey, bob.spk, mallory.spk.publicKey); }},
  };
  for (const auto& c : cases) {
    RatchetSession receiver = c.respond();
    EXPECT_FALSE(ratchetDecrypt(receiver, first)) << c.name;
  }
}

TEST(X3dh, SmallOrderKeysAreRefused) {
  const Device alice, bob;
  Bytes smallOrder(32, 0);
  smallOrder[0] = 1;
  // A small-order ephemeral key here, and a small-order or 31-byte prekey below, are refused at
  // session start on either side.
  EXPECT_THROW(x3dhRespond(bob.dsk.secretKey, bob.dsk.publicKey, alice.dsk.publicKey, bob.spk, smallOrder), CryptoError);
  EXPECT_THROW(x3dhInitiate(alice.dsk.secretKey, alice.dsk.publicKey, bob.dsk.publicKey, smallOrder, 7), CryptoError);
  EXPECT_THROW(x3dhInitiate(alice.dsk.secretKey, alice.dsk.publicKey, bob.dsk.publicKey, Bytes(31, 9), 7), CryptoError);
}

TEST(X3dh, SecretDependsOnEveryOutputInOrder) {
  const Bytes a(32, 1), b(32, 2), c(32, 3);
  // Swapping any two inputs, or changing one, changes the 32-byte result.
  const SecretBytes secret = x3dhSecret(a, b, c);
  EXPECT_EQ(secret.size(), 32u);
  EXPECT_NE(x3dhSecret(b, a, c), secret);
  EXPECT_NE(x3dhSecret(a, c, b), secret);
  EXPECT_NE(x3dhSecret(a, b, Bytes(32, 4)), secret);
}

// A list holding one prekey with id 1, created at the given time.
std::vector<SignedPrekey> prekeysCreatedAt(std::int64_t created) {
  std::vector<SignedPrekey> prekeys;
  prekeys.push_back(makeSignedPrekey(1, created));
  return prekeys;
}

TEST(SignedPrekeys, RotateWhenTheNewestIsSevenDaysOld) {
  const std::int64_t created = 1700000000000;
  struct Case {
    std::int64_t age;
    bool rotated;
  };
  // Ages just below, at and above the lifetime, plus a creation time lying in the future.
  const std::vector<Case> cases = {
      {0, false}, {kSignedPrekeyLifetimeMs - 1, false}, {kSignedPrekeyLifetimeMs, true},
      {kSignedPrekeyLifetimeMs + 1, true}, {-kSignedPrekeyLifetimeMs, false}};
  for (const auto& c : cases) {
    std::vector<SignedPrekey> prekeys = prekeysCreatedAt(created);
    EXPECT_EQ(rotateSignedPrekeys(prekeys, created + c.age), c.rotated) << c.age;
    ASSERT_EQ(prekeys.size(), c.rotated ? 2u : 1u) << c.age;
    if (!c.rotated) continue;
    // The new prekey goes to the front with the next id, created now, and its secret matches its
    // public key.
    EXPECT_EQ(prekeys[0].id, 2u);
    EXPECT_EQ(prekeys[0].created, created + c.age);
    EXPECT_NE(prekeys[0].publicKey, prekeys[1].publicKey);
    EXPECT_EQ(x25519PublicKey(prekeys[0].secretKey), prekeys[0].publicKey);
  }
  std::vector<SignedPrekey> none;
  // An empty list is left empty, and nothing is rotated.
  EXPECT_FALSE(rotateSignedPrekeys(none, created));
  EXPECT_TRUE(none.empty());
  // Times far apart do not overflow into a wrong answer.
  std::vector<SignedPrekey> ancient = prekeysCreatedAt(std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(rotateSignedPrekeys(ancient, std::numeric_limits<std::int64_t>::max()));
  std::vector<SignedPrekey> future = prekeysCreatedAt(std::numeric_limits<std::int64_t>::max());
  EXPECT_FALSE(rotateSignedPrekeys(future, std::numeric_limits<std::int64_t>::min()));
}

TEST(SignedPrekeys, KeepsTheFourNewest) {
  std::int64_t now = 1700000000000;
  std::vector<SignedPrekey> prekeys = prekeysCreatedAt(now);
  // Five rotations, each exactly one lifetime later; a check just before the next lifetime must
  // not rotate.
  for (int i = 0; i < 5; ++i) {
    now += kSignedPrekeyLifetimeMs;
    ASSERT_TRUE(rotateSignedPrekeys(prekeys, now));
    EXPECT_FALSE(rotateSignedPrekeys(prekeys, now + kSignedPrekeyLifetimeMs - 1));
  }
  std::vector<std::uint32_t> ids;
  for (const auto& prekey : prekeys) ids.push_back(prekey.id);
  // Ids 1 and 2 were dropped: only the four newest remain, newest first.
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{6, 5, 4, 3}));
}

}  // namespace
}  // namespace halyx
