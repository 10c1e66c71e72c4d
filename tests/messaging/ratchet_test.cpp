/*
 * Exercises the double ratchet in ratchetEncrypt and ratchetDecrypt on pairs of sessions built by
 * hand, then the JSON form written by sessionToJson and read by sessionFromJson. Conversation sets
 * up the state a session start leaves, and each test drives messages between the two sides,
 * comparing the decrypted text or the saved JSON. A failed decryption shows up as an empty
 * optional with the session's saved JSON unchanged, while skip limits and sending too early throw
 * CryptoError. Skipped message keys live in skipped, and skippedOrder keeps their names oldest
 * first so the store can be trimmed.
 */
#include "core/messaging/ratchet.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/crypto/aead.h"
#include "core/crypto/dh.h"
#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "core/crypto/hash.h"
#include "core/crypto/random.h"

namespace halyx {
namespace {

// Two sessions as a session start leaves them: the initiator can send, the responder holds the
// shared root key and its prekey as ratchet key.
struct Conversation {
  RatchetSession alice, bob;

  // Alice's root key and sending chain come from one root step over the shared key and her secret
  // paired with Bob's public key. Bob can reach the same chain by pairing his secret with the key
  // in her first header, which is what lets that message decrypt. Both sides share one random ad
  // of kSessionAdSize bytes.
  Conversation() {
    const SecretBytes sharedKey = randomSecretBytes(32);
    const Bytes ad = randomBytes(kSessionAdSize);
    X25519KeyPair bobKey = x25519Generate();
    X25519KeyPair aliceKey = x25519Generate();
    RootStep first = kdfRootKey(sharedKey, x25519(aliceKey.secretKey, bobKey.publicKey));
    alice.ad = bob.ad = ad;
    alice.rk = std::move(first.rootKey);
    alice.cks = std::move(first.chainKey);
    alice.dhsPublic = std::move(aliceKey.publicKey);
    alice.dhsSecret = std::move(aliceKey.secretKey);
    alice.dhr = bobKey.publicKey;
    // Bob keeps no remote key and no chain keys, so he cannot send until a message arrives.
    bob.rk = sharedKey;
    bob.dhsPublic = std::move(bobKey.publicKey);
    bob.dhsSecret = std::move(bobKey.secretKey);
  }
};

// Maps an empty result to a marker that no test body equals, so a failed decryption shows up as a
// readable mismatch.
std::string text(const std::optional<SecretBytes>& plaintext) {
  return plaintext ? std::string(plaintext->begin(), plaintext->end()) : "<nothing>";
}

// Encrypts "message 0", "message 1" and so on, on the sender's current chain. On a fresh chain,
// element i carries header.n == i, which the skip tests rely on.
std::vector<RatchetMessage> sendMany(RatchetSession& from, int count) {
  std::vector<RatchetMessage> messages;
  for (int i = 0; i < count; ++i) messages.push_back(ratchetEncrypt(from, "message " + std::to_string(i)));
  return messages;
}

// The whole session as compact JSON text, compared before and after a call to show the call
// changed nothing.
std::string saved(const RatchetSession& session) { return sessionToJson(session).dump(); }

TEST(Ratchet, LongConversationWithRatchetStepsInBothDirections) {
  Conversation c;
  std::vector<Bytes> ratchetKeys;
  // Even turns go from Alice to Bob and odd ones back, so each turn's sender has just received and
  // must start a new chain.
  for (int turn = 0; turn < 6; ++turn) {
    RatchetSession& from = turn % 2 == 0 ? c.alice : c.bob;
    RatchetSession& to = turn % 2 == 0 ? c.bob : c.alice;
    for (int i = 0; i < 3; ++i) {
      const std::string body = "turn " + std::to_string(turn) + " message " + std::to_string(i);
      const RatchetMessage message = ratchetEncrypt(from, body);
      // n restarts at 0 on every new chain.
      EXPECT_EQ(message.header.n, static_cast<std::uint32_t>(i));
      // The ciphertext is the body plus the GCM tag only, with no padding.
      EXPECT_EQ(message.ct.size(), body.size() + kAesGcmTagSize);
      EXPECT_EQ(text(ratchetDecrypt(to, message)), body);
      // Only a turn's first message is recorded, since the other two share its ratchet key.
      if (i == 0) ratchetKeys.push_back(message.header.dh);
    }
  }
  // Every turn was sent under a fresh ratchet key: a Diffie-Hellman step happened each time.
  for (std::size_t i = 0; i < ratchetKeys.size(); ++i) {
    // Compares every pair of the six recorded keys.
    for (std::size_t j = i + 1; j < ratchetKeys.size(); ++j) EXPECT_NE(ratchetKeys[i], ratchetKeys[j]);
  }
  // The previous chain's length travels in the header.
  EXPECT_EQ(ratchetEncrypt(c.alice, "x").header.pn, 3u);
}

TEST(Ratchet, ResponderCannotSendBeforeItHasReceived) {
  Conversation c;
  try {
    // Bob has no sending chain until his first received message creates one.
    ratchetEncrypt(c.bob, "too early");
    FAIL() << "sent without a sending chain";
  } catch (const CryptoError& error) {
    EXPECT_STREQ(error.what(), "session cannot send yet");
  }
  ASSERT_EQ(text(ratchetDecrypt(c.bob, ratchetEncrypt(c.alice, "hello"))), "hello");
  // Bob's receiving step also gave him a sending chain, so he can now answer.
  EXPECT_EQ(text(ratchetDecrypt(c.alice, ratchetEncrypt(c.bob, "hi"))), "hi");
}

TEST(Ratchet, OutOfOrderDeliveryUsesSkippedKeysOnce) {
  Conversation c;
  const auto messages = sendMany(c.alice, 3);
  // Decrypting n = 2 while nr = 0 stores the keys for 0 and 1, in the order they were skipped.
  // Each is named by the base64 ratchet key, a colon and the counter.
  EXPECT_EQ(text(ratchetDecrypt(c.bob, messages[2])), "message 2");
  const std::string dh = base64Encode(messages[0].header.dh);
  EXPECT_EQ(sessionToJson(c.bob)["skipped_order"], nlohmann::json::array({dh + ":0", dh + ":1"}));
  // Each skipped key opens its message once and is then removed from both the map and the order
  // list.
  EXPECT_EQ(text(ratchetDecrypt(c.bob, messages[0])), "message 0");
  EXPECT_EQ(text(ratchetDecrypt(c.bob, messages[1])), "message 1");
  EXPECT_TRUE(c.bob.skipped.empty());
  EXPECT_TRUE(c.bob.skippedOrder.empty());
  // Replays: the keys are gone, both the skipped ones and the chain's.
  for (const auto& message : messages) EXPECT_FALSE(ratchetDecrypt(c.bob, message)) << message.header.n;
}

TEST(Ratchet, LateMessagesOfAnEarlierChainDecryptAfterTheNextRatchetStep) {
  Conversation c;
  const auto first = sendMany(c.alice, 3);
  // Bob has read message 0 of the first chain, so his receiving counter there is 1.
  ASSERT_TRUE(ratchetDecrypt(c.bob, first[0]));
  ASSERT_TRUE(ratchetDecrypt(c.alice, ratchetEncrypt(c.bob, "reply")));
  const RatchetMessage next = ratchetEncrypt(c.alice, "next chain");
  // pn = 3 tells Bob that the old chain ended after three messages.
  EXPECT_EQ(next.header.pn, 3u);
  EXPECT_EQ(text(ratchetDecrypt(c.bob, next)), "next chain");
  // Before stepping to the new chain, Bob stored keys 1 and 2 of the old one, so the late messages
  // still open, in any order.
  EXPECT_EQ(text(ratchetDecrypt(c.bob, first[2])), "message 2");
  EXPECT_EQ(text(ratchetDecrypt(c.bob, first[1])), "message 1");
}

TEST(Ratchet, ReplayedMessageFails) {
  Conversation c;
  const RatchetMessage message = ratchetEncrypt(c.alice, "once");
  ASSERT_TRUE(ratchetDecrypt(c.bob, message));
  const std::string before = saved(c.bob);
  EXPECT_FALSE(ratchetDecrypt(c.bob, message));
  // A replay fails without touching state, so it can neither use up nor rewrite anything.
  EXPECT_EQ(saved(c.bob), before);
}

TEST(Ratchet, SkippingIsLimitedTo1000KeysInOneStep) {
  Conversation c;
  const auto messages = sendMany(c.alice, 1002);
  // Reaching n = 1001 from nr = 0 would need 1001 skipped keys, one over the limit, so the call
  // throws and stores none of them.
  const std::string before = saved(c.bob);
  try {
    ratchetDecrypt(c.bob, messages[1001]);
    FAIL() << "n = nr + 1001 accepted";
  } catch (const CryptoError& error) {
    EXPECT_STREQ(error.what(), "too many skipped messages");
  }
  EXPECT_EQ(saved(c.bob), before);
  // n = 1000 needs exactly 1000 skipped keys, 0 to 999, which is allowed.
  EXPECT_EQ(text(ratchetDecrypt(c.bob, messages[1000])), "message 1000");
  EXPECT_EQ(c.bob.skipped.size(), 1000u);
  // Now nr = 1001, so message 1001 needs no skipping.
  EXPECT_EQ(text(ratchetDecrypt(c.bob, messages[1001])), "message 1001");
  EXPECT_EQ(text(ratchetDecrypt(c.bob, messages[0])), "message 0");
}

TEST(Ratchet, SkippingUpToThePreviousChainLengthIsLimitedToo) {
  Conversation c;
  const auto first = sendMany(c.alice, 1002);
  // nr = 1 on the first chain.
  ASSERT_TRUE(ratchetDecrypt(c.bob, first[0]));
  ASSERT_TRUE(ratchetDecrypt(c.alice, ratchetEncrypt(c.bob, "reply")));
  // pn = 1002 while Bob has received one message of that chain: 1001 keys to skip.
  const RatchetMessage next = ratchetEncrypt(c.alice, "next chain");
  // Closing the old chain at pn = 1002 would skip keys 1 to 1001, 1001 of them, so this is refused
  // like a forward skip.
  EXPECT_THROW(ratchetDecrypt(c.bob, next), CryptoError);
  // With nr = 2, only keys 2 to 1001 remain to skip, 1000 in all, so the same message now opens.
  ASSERT_TRUE(ratchetDecrypt(c.bob, first[1]));
  EXPECT_EQ(text(ratchetDecrypt(c.bob, next)), "next chain");
}

TEST(Ratchet, KeepsAtMost2000SkippedKeysDroppingTheOldest) {
  Conversation c;
  const auto messages = sendMany(c.alice, 2004);
  ASSERT_TRUE(ratchetDecrypt(c.bob, messages[1000]));  // keys 0..999
  ASSERT_TRUE(ratchetDecrypt(c.bob, messages[2001]));  // keys 1001..2000: 2000 kept
  EXPECT_EQ(c.bob.skipped.size(), 2000u);
  ASSERT_TRUE(ratchetDecrypt(c.bob, messages[2003]));  // key 2002 is the 2001st
  // Storing key 2002 pushed out the oldest, key 0, and both structures stay at 2000.
  EXPECT_EQ(c.bob.skipped.size(), 2000u);
  EXPECT_EQ(c.bob.skippedOrder.size(), 2000u);
  // Message 0's key is the one that was dropped, while key 1 is still kept.
  EXPECT_FALSE(ratchetDecrypt(c.bob, messages[0]));
  EXPECT_EQ(text(ratchetDecrypt(c.bob, messages[1])), "message 1");
  EXPECT_EQ(text(ratchetDecrypt(c.bob, messages[2002])), "message 2002");
}

TEST(Ratchet, AlteredMessageReturnsNothingAndChangesNothing) {
  struct Case {
    std::string name;
    std::function<void(RatchetMessage&)> alter;
  };
  const std::vector<Case> cases = {
      {"ciphertext byte", [](RatchetMessage& m) { m.ct[0] ^= 1; }},
      {"tag byte", [](RatchetMessage& m) { m.ct.back() ^= 0x80; }},
      {"nonce byte", [](RatchetMessage& m) { m.nonce[5] ^= 1; }},
      {"n", [](RatchetMessage& m) { m.header.n += 1; }},
      {"pn", [](RatchetMessage& m) { m.header.pn += 1; }},
      {"ratchet key", [](RatchetMessage& m) { m.header.dh[3] ^= 1; }},
      {"truncated", [](RatchetMessage& m) { m.ct.resize(m.ct.size() - 1); }},
      {"short ratchet key", [](RatchetMessage& m) { m.header.dh.pop_back(); }},
      {"short nonce", [](RatchetMessage& m) { m.nonce.pop_back(); }},
      {"all-zero ratchet key", [](RatchetMessage& m) { m.header.dh.assign(32, 0); }},
      {"small-order ratchet key", [](RatchetMessage& m) { m.header.dh = Bytes(32, 0); m.header.dh[0] = 1; }},
  };
  // Each alteration is tried on the first message of a new chain, where Bob must also take a
  // ratchet step. It is then tried on an established chain, where he already holds the receiving
  // chain.
  for (const bool sameChain : {false, true}) {
    for (const auto& c : cases) {
      Conversation conversation;
      if (sameChain) {
        ASSERT_TRUE(ratchetDecrypt(conversation.bob, ratchetEncrypt(conversation.alice, "first")));
      }
      const RatchetMessage message = ratchetEncrypt(conversation.alice, "the real one");
      RatchetMessage altered = message;
      // Only the copy is altered. The untouched message must still open afterwards, which shows
      // the failed attempt consumed no key.
      c.alter(altered);
      const std::string before = saved(conversation.bob);
      // Every alteration gives an empty result rather than a throw. That includes a shifted
      // counter that would otherwise call for skipped keys, and ratchet keys that are short,
      // all-zero or of small order.
      EXPECT_FALSE(ratchetDecrypt(conversation.bob, altered)) << c.name;
      // No skipped key or chain step from the failed attempt is kept.
      EXPECT_EQ(saved(conversation.bob), before) << c.name;
      EXPECT_EQ(text(ratchetDecrypt(conversation.bob, message)), "the real one") << c.name;
    }
  }
}

// A peer may take up an earlier ratchet key again. The keys skipped in the new chain then carry
// the names of keys still kept from the old one: they replace them, and each name stays listed once.
TEST(Ratchet, ReusedRatchetKeyReplacesSkippedKeysOfTheSameName) {
  Conversation c;
  // Alice's first ratchet key, called X below, is saved so she can send under it again.
  const Bytes oldKeyPublic = c.alice.dhsPublic;
  const SecretBytes oldKeySecret = c.alice.dhsSecret;
  const auto firstChain = sendMany(c.alice, 3);
  ASSERT_TRUE(ratchetDecrypt(c.bob, firstChain[2]));  // keeps X:0 and X:1
  ASSERT_TRUE(ratchetDecrypt(c.alice, ratchetEncrypt(c.bob, "b1")));
  // Bob now receives on Alice's second key and has read one message there.
  ASSERT_TRUE(ratchetDecrypt(c.bob, ratchetEncrypt(c.alice, "on a new key")));
  const RatchetMessage b2 = ratchetEncrypt(c.bob, "b2");
  // Alice steps onto Bob's new key but keeps her first ratchet key instead of making a fresh one.
  RootStep receiving = kdfRootKey(c.alice.rk, x25519(c.alice.dhsSecret, b2.header.dh));
  RootStep sending = kdfRootKey(receiving.rootKey, x25519(oldKeySecret, b2.header.dh));
  c.alice.rk = std::move(sending.rootKey);
  c.alice.cks = std::move(sending.chainKey);
  c.alice.dhsPublic = oldKeyPublic;
  c.alice.dhsSecret = oldKeySecret;
  // Her one message on the second key becomes pn, so Bob has nothing to skip on that chain.
  c.alice.pn = c.alice.ns;
  c.alice.ns = 0;
  const auto reused = sendMany(c.alice, 3);
  ASSERT_EQ(reused[2].header.dh, firstChain[2].header.dh);
  // n = 2 on key X skips X:0 and X:1 again. The new keys overwrite the two stored from the first
  // chain, so the count stays 2 rather than 4.
  EXPECT_EQ(text(ratchetDecrypt(c.bob, reused[2])), "message 2");
  EXPECT_EQ(c.bob.skipped.size(), 2u);
  EXPECT_EQ(c.bob.skippedOrder.size(), 2u);
  // The old chain's message 1 no longer opens, because its name now holds the new chain's key.
  EXPECT_FALSE(ratchetDecrypt(c.bob, firstChain[1]));
  EXPECT_EQ(text(ratchetDecrypt(c.bob, reused[1])), "message 1");
  EXPECT_EQ(text(ratchetDecrypt(c.bob, reused[0])), "message 0");
  // Using the two keys empties both the map and the order list, which shows no name was listed
  // twice.
  EXPECT_TRUE(c.bob.skipped.empty());
  EXPECT_TRUE(c.bob.skippedOrder.empty());
}

TEST(Ratchet, MessageOnAChainThatWasNeverStartedIsRefused) {
  Conversation c;
  // Alice has the responder's prekey as remote ratchet key but no receiving chain yet. A forger
  // who knows that public key computes the keys of an empty chain key.
  const Bytes messageKey = hmacSha256({}, Bytes{0x01});
  // The header carries Alice's own remote key with both counters 0, plus a random 12-byte nonce;
  // the ciphertext is filled in below.
  RatchetMessage forged{RatchetHeader{c.alice.dhr, 0, 0}, randomBytes(12), {}};
  const Bytes header = ratchetHeaderBytes(forged.header);
  // The associated data is the session ad followed by the header bytes.
  forged.ct = aesGcmSeal(messageEncryptionKey(messageKey), forged.nonce, "forged", concatBytes({c.alice.ad, header}));
  const std::string before = saved(c.alice);
  // With no receiving chain started, decryption gives nothing and leaves Alice's state as it was.
  EXPECT_FALSE(ratchetDecrypt(c.alice, forged));
  EXPECT_EQ(saved(c.alice), before);
}

TEST(Ratchet, HeaderBytesAreKeyThenBigEndianCounters) {
  // Expects the 32 key bytes, then each counter as four big-endian bytes in the order written, 40
  // bytes in all.
  const RatchetHeader header{Bytes(32, 0xab), 0x01020304, 0xa0b0c0d0};
  EXPECT_EQ(hexEncode(ratchetHeaderBytes(header)), hexEncode(Bytes(32, 0xab)) + "01020304a0b0c0d0");
}

TEST(RatchetJson, SavedSessionsContinueInBothDirections) {
  Conversation c;
  const auto early = sendMany(c.alice, 3);
  ASSERT_TRUE(ratchetDecrypt(c.bob, early[2]));  // two skipped keys to carry over
  ASSERT_TRUE(ratchetDecrypt(c.alice, ratchetEncrypt(c.bob, "reply")));

  // Each side goes through text and back, as storage would, and the reloaded sessions re-save to
  // identical JSON.
  RatchetSession alice = sessionFromJson(nlohmann::json::parse(saved(c.alice)));
  RatchetSession bob = sessionFromJson(nlohmann::json::parse(saved(c.bob)));
  EXPECT_EQ(saved(alice), saved(c.alice));
  EXPECT_EQ(saved(bob), saved(c.bob));
  // Skipped keys survive loading: early[0] opens here, and early[1] still opens after exchanges in
  // both directions.
  EXPECT_EQ(text(ratchetDecrypt(bob, early[0])), "message 0");
  EXPECT_EQ(text(ratchetDecrypt(bob, ratchetEncrypt(alice, "after loading"))), "after loading");
  EXPECT_EQ(text(ratchetDecrypt(alice, ratchetEncrypt(bob, "and back"))), "and back");
  EXPECT_EQ(text(ratchetDecrypt(bob, early[1])), "message 1");
}

TEST(RatchetJson, HoldsExactlyTheSessionFieldsInAscendingOrder) {
  Conversation c;
  // Sets the session-start fields so they are written with non-default values.
  c.alice.pendingInit = true;
  c.alice.initEk = Bytes(32, 1);
  c.alice.initIk = Bytes(32, 2);
  c.alice.initSpkId = 7;
  const nlohmann::json json = sessionToJson(c.alice);
  std::vector<std::string> keys;
  // nlohmann::json objects keep their keys sorted, which gives the ascending order checked here.
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ad", "ckr", "cks", "dhr", "dhs_priv", "dhs_pub", "init_ek", "init_ik",
                                            "init_spk_id", "nr", "ns", "pending_init", "pn", "rk", "skipped",
                                            "skipped_order"}));
  // An absent chain key is written as an empty string, and empty skipped state as an empty object
  // and an empty array.
  EXPECT_EQ(json["ckr"], "");
  EXPECT_EQ(json["skipped"], nlohmann::json::object());
  EXPECT_EQ(json["skipped_order"], nlohmann::json::array());
  EXPECT_EQ(json["pending_init"], true);
  EXPECT_EQ(json["init_spk_id"], 7);
  EXPECT_EQ(json["init_ek"], base64Encode(Bytes(32, 1)));
  // Byte fields are base64, the ratchet secret key included.
  EXPECT_EQ(json["dhs_priv"], base64Encode(c.alice.dhsSecret));
}

TEST(RatchetJson, RefusesMissingMembersWrongTypesAndImpossibleSizes) {
  Conversation c;
  // Bob reads message 1 first, so good holds one skipped key, whose name aKey takes below.
  ASSERT_TRUE(ratchetDecrypt(c.bob, sendMany(c.alice, 2)[1]));
  const nlohmann::json good = sessionToJson(c.bob);
  ASSERT_NO_THROW(sessionFromJson(good));
  std::vector<std::pair<std::string, std::function<void(nlohmann::json&)>>> cases;
  // One case per member, each removing just that member.
  for (const auto& item : good.items()) {
    const std::string key = item.key();
    cases.emplace_back("no " + key, [key](nlohmann::json& j) { j.erase(key); });
  }
  const std::string aKey = good["skipped_order"][0];
  // All of these must be refused: wrong types, counters that are negative, fractional or over 32
  // bits, bytes that are not base64 or the wrong size for their field, and skipped data of the
  // wrong shape.
  const std::vector<std::pair<std::string, std::function<void(nlohmann::json&)>>> more = {
      {"not an object", [](nlohmann::json& j) { j = nlohmann::json::array({j}); }},
      {"ns as text", [](nlohmann::json& j) { j["ns"] = "1"; }},
      {"ns as boolean", [](nlohmann::json& j) { j["ns"] = true; }},
      {"ns negative", [](nlohmann::json& j) { j["ns"] = -1; }},
      {"ns fractional", [](nlohmann::json& j) { j["ns"] = 1.5; }},
      {"nr over 32 bits", [](nlohmann::json& j) { j["nr"] = 4294967296ull; }},
      {"pending_init as number", [](nlohmann::json& j) { j["pending_init"] = 1; }},
      {"rk as number", [](nlohmann::json& j) { j["rk"] = 5; }},
      {"rk not base64", [](nlohmann::json& j) { j["rk"] = "not base64"; }},
      {"rk empty", [](nlohmann::json& j) { j["rk"] = ""; }},
      {"rk of 31 bytes", [](nlohmann::json& j) { j["rk"] = base64Encode(Bytes(31, 1)); }},
      {"dhs_priv of 33 bytes", [](nlohmann::json& j) { j["dhs_priv"] = base64Encode(Bytes(33, 1)); }},
      {"dhr of 16 bytes", [](nlohmann::json& j) { j["dhr"] = base64Encode(Bytes(16, 1)); }},
      {"ckr of 1 byte", [](nlohmann::json& j) { j["ckr"] = base64Encode(Bytes(1, 1)); }},
      {"ad of 32 bytes", [](nlohmann::json& j) { j["ad"] = base64Encode(Bytes(32, 1)); }},
      {"skipped as array", [](nlohmann::json& j) { j["skipped"] = nlohmann::json::array(); }},
      {"skipped key of 16 bytes", [aKey](nlohmann::json& j) { j["skipped"][aKey] = base64Encode(Bytes(16, 1)); }},
      {"skipped key as number", [aKey](nlohmann::json& j) { j["skipped"][aKey] = 1; }},
      {"skipped_order as object", [](nlohmann::json& j) { j["skipped_order"] = nlohmann::json::object(); }},
      {"skipped_order of numbers", [](nlohmann::json& j) { j["skipped_order"] = nlohmann::json::array({1}); }},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  for (const auto& [name, change] : cases) {
    nlohmann::json json = good;
    change(json);
    // Any std::exception counts as a refusal.
    EXPECT_THROW(sessionFromJson(json), std::exception) << name;
  }
}

}  // namespace
}  // namespace halyx
