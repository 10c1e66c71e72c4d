// relay_email_test.cpp: the e-mail id an account names on the relay, in-process on a real SQLite
// store: who may name one, the token the mail store reads, an id held by another account, and
// the id a correct PIN proof answers with.
#include <gtest/gtest.h>

#include "core/crypto/encoding.h"
#include "core/crypto/hash.h"
#include "core/crypto/random.h"
#include "core/wire/email_records.h"
#include "core/wire/pin_records.h"
#include "in_process_relay.h"
#include "server/common/email_token.h"

namespace halyx::test {
namespace {

// Drives the relay's /v1/email call and its link to the PIN proof in-process on a real SQLite
// store. Tests sign accounts up through InProcessRelay, build signed e-mail records with
// recordBody, send them with post, and check the answer's JSON, the store's emailIdOf and what
// readEmailToken accepts. prove chains the PIN challenge and proof, so the last test can see when
// the proof's answer carries email_id. kTokenLifetimeMs is the token lifetime these checks expect:
// 10 × 60 × 1000 = 600000 ms.
constexpr std::int64_t kTokenLifetimeMs = 10 * 60 * 1000;

// An e-mail record body as a device sends it, signed with `signer` (the device's own key when null).
std::string recordBody(const TestAccount& account, const std::string& emailId, int device = 0,
                       const Ed25519KeyPair* signer = nullptr, const std::string& signedId = "") {
  // The device index picks both the default signing key and the device id the body names, so
  // passing another signer yields a record whose signature does not match its named device.
  const Ed25519KeyPair& key = signer ? *signer : account.devices[static_cast<std::size_t>(device)];
  // The signature covers signedId when one is given and email_id otherwise, so a non-empty
  // signedId makes a body whose signed text and sent id disagree.
  const std::string text = emailRecordText(account.mailbox, account.user, signedId.empty() ? emailId : signedId);
  return nlohmann::json{{"mailbox", account.mailbox}, {"user", account.user}, {"email_id", emailId},
                        {"device", account.deviceId(device)}, {"sig", base64Encode(ed25519Sign(key.secretKey, text))}}
      .dump();
}

class RelayEmailTest : public InProcessRelay {
 protected:
  RelayEmailTest() : InProcessRelay(RelayPolicy{kAuthority, 2, 3600 * 1000, 100000, 5, 3600 * 1000}) {}

  TunnelAnswer post(const std::string& path, const std::string& body, const std::string& token = "") {
    // Every e-mail call in this file goes with the empty token, so whether the relay accepts a
    // record rests on the record and its signature.
    return inner()("POST", path, body, token);
  }
  // A correct PIN proof for `user`, whose PIN check `record` holds.
  TunnelAnswer prove(const std::string& user, const PinRecord& record) {
    const TunnelAnswer asked = post("/v1/pin/challenge", nlohmann::json{{"user", user}}.dump());
    if (asked.status != 200) return asked;
    const std::string nonce = field(asked, "nonce").get<std::string>();
    // The proof is HMAC-SHA256 keyed by the record's check over the user and the fresh nonce; a
    // PinRecord with another check yields a proof the relay refuses with 401.
    const std::string proof = base64Encode(hmacSha256(record.check, pinProofMessage(user, nonce)));
    return post("/v1/pin/prove", nlohmann::json{{"user", user}, {"nonce", nonce}, {"proof", proof}}.dump());
  }
};

TEST_F(RelayEmailTest, OnlyADeviceTheAccountListsNamesItsEmailId) {
  const TestAccount alice("alice", 2);
  const TestAccount bob("bob", 1);
  signUp(alice);
  signUp(bob);
  const std::string id = randomHex(16);
  // Each copy is changed after signing, so the body names one thing while the signature was made
  // over another.
  nlohmann::json otherUser = nlohmann::json::parse(recordBody(alice, id));
  otherUser["user"] = "bob";
  nlohmann::json upperId = nlohmann::json::parse(recordBody(alice, id));
  // Swapping the first six hex digits for upper-case letters keeps the id's length, so only its
  // letter case is wrong.
  upperId["email_id"] = "ABCDEF" + id.substr(6);
  nlohmann::json bobsDevice = nlohmann::json::parse(recordBody(alice, id));
  bobsDevice["device"] = bob.deviceId(0);
  const TestAccount stranger("dave", 1);
  struct Case {
    const char* name;
    std::string body;
    int status;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{", 400, "invalid_email_record"},
      {"an id in upper case", upperId.dump(), 400, "invalid_email_record"},
      {"an account the relay does not know", recordBody(stranger, id), 404, "not_found"},
      {"another account's username", otherUser.dump(), 403, "forbidden"},
      {"a device the account does not list", bobsDevice.dump(), 403, "forbidden"},
      {"signed by another device's key", recordBody(alice, id, 0, &alice.devices[1]), 403, "bad_signature"},
      {"signed over another id", recordBody(alice, id, 0, nullptr, randomHex(16)), 403, "bad_signature"},
  };
  for (const Case& c : cases) {
    const TunnelAnswer answer = post("/v1/email", c.body);
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
    EXPECT_EQ(field(answer, "error"), c.error) << c.name;
  }
  EXPECT_FALSE(store.emailIdOf(alice.mailbox)) << "no refused record stored an id";

  // Signed by alice's second device, so the token below must name that device's key, not the first
  // one's.
  const TunnelAnswer named = post("/v1/email", recordBody(alice, id, 1));
  ASSERT_EQ(named.status, 200) << named.body;
  const auto token = readEmailToken(field(named, "token").get<std::string>(), relayKey.publicKey, now);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->emailId, id);
  EXPECT_EQ(token->mailbox, alice.mailbox);
  EXPECT_EQ(token->deviceKey, alice.devices[1].publicKey) << "the token names the device that signed";
  // With now unchanged since the token was issued, it still reads at now + 599999 ms and no longer
  // at now + 600000, so the lifetime bound is exclusive.
  EXPECT_TRUE(readEmailToken(field(named, "token").get<std::string>(), relayKey.publicKey, now + kTokenLifetimeMs - 1));
  EXPECT_FALSE(readEmailToken(field(named, "token").get<std::string>(), relayKey.publicKey, now + kTokenLifetimeMs));
  EXPECT_FALSE(readEmailToken(field(named, "token").get<std::string>(), ed25519Generate().publicKey, now));
}

TEST_F(RelayEmailTest, AnIdHeldByAnotherAccountIsTakenUntilThatAccountNamesAnother) {
  const TestAccount alice("alice", 1);
  const TestAccount bob("bob", 1);
  signUp(alice);
  signUp(bob);
  const std::string id = randomHex(16);
  ASSERT_EQ(post("/v1/email", recordBody(alice, id)).status, 200);
  const TunnelAnswer taken = post("/v1/email", recordBody(bob, id));
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(field(taken, "error"), "email_taken");
  // Sending again the id it already holds succeeds for the holder; only other accounts get
  // email_taken.
  EXPECT_EQ(post("/v1/email", recordBody(alice, id)).status, 200) << "the holder names its id again";

  const std::string next = randomHex(16);
  // Naming a new id replaces alice's old one in the store, which frees the old id for bob and
  // makes the new one taken.
  ASSERT_EQ(post("/v1/email", recordBody(alice, next)).status, 200);
  EXPECT_EQ(store.emailIdOf(alice.mailbox), next);
  EXPECT_EQ(post("/v1/email", recordBody(bob, id)).status, 200) << "alice's earlier id is free again";
  EXPECT_EQ(post("/v1/email", recordBody(bob, next)).status, 409);
}

TEST_F(RelayEmailTest, ACorrectPinProofAnswersTheAccountsEmailId) {
  const TestAccount alice("alice", 1);
  const std::string aliceToken = signUp(alice);
  const PinRecord record = signedPinRecord(alice, 0, alice.mailbox, "alice");
  ASSERT_EQ(post("/v1/pin", record.body(), aliceToken).status, 200);

  const TunnelAnswer before = prove("alice", record);
  ASSERT_EQ(before.status, 200);
  // Before any id is named the proof succeeds, but its answer has no email_id member at all.
  EXPECT_FALSE(nlohmann::json::parse(before.body).contains("email_id"));

  const std::string id = randomHex(16);
  ASSERT_EQ(post("/v1/email", recordBody(alice, id)).status, 200);
  EXPECT_EQ(field(prove("alice", record), "email_id"), id);

  PinRecord wrong = record;
  // Random bytes as the check make the proof disagree with the stored record, so the relay answers
  // 401 and names no id.
  wrong.check = randomBytes(32);
  const TunnelAnswer refused = prove("alice", wrong);
  EXPECT_EQ(refused.status, 401);
  EXPECT_FALSE(nlohmann::json::parse(refused.body).contains("email_id"));
}

}  // namespace
}  // namespace halyx::test
