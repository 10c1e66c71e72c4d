// relay_pin_test.cpp: the relay's PIN check in-process on a real SQLite store: who may store a
// PIN check or a board record, the 409 and replace rules, the challenge and proof with and
// without a board, and the limit on wrong proofs per username.
#include <gtest/gtest.h>

#include "core/crypto/encoding.h"
#include "core/crypto/hash.h"
#include "core/crypto/random.h"
#include "core/wire/pin_records.h"
#include "in_process_relay.h"

namespace halyx::test {
namespace {

// One hour in milliseconds, passed as the last policy value; the limit test moves the clock by
// kWindowMs - 1 and then by 1 to find the exact moment the limit lifts.
constexpr std::int64_t kWindowMs = 3600 * 1000;

// Builds a /v1/verifier body for the account's mailbox that names `board` by its base64 public
// key, with two random 16-byte hex ids, a fixed chip string and a random 32-byte `x`.
std::string verifierBody(const TestAccount& account, const Ed25519KeyPair& board) {
  const std::string id2 = randomHex(16);
  const std::string id3 = randomHex(16);
  const std::string chip = "0123456789ABCDEF";
  const std::string ed = base64Encode(board.publicKey);
  const std::string x = base64Encode(randomBytes(32));
  // Device 0 signs the record text built from the same six values the JSON carries, so a relay
  // that checks the signature against the mailbox's device list accepts it only for that account.
  const Bytes sig = ed25519Sign(account.devices[0].secretKey, verifierRecordText(account.mailbox, id2, id3, chip, ed, x));
  return nlohmann::json{{"mailbox", account.mailbox}, {"id2", id2}, {"id3", id3}, {"chip", chip}, {"ed", ed},
                        {"x", x}, {"device", account.deviceId(0)}, {"sig", base64Encode(sig)}}
      .dump();
}

class RelayPinTest : public InProcessRelay {
 protected:
  // The 5 and kWindowMs match what the limit test walks through: five wrong proofs, then refusals
  // until a full window has passed.
  RelayPinTest() : InProcessRelay(RelayPolicy{kAuthority, 2, 3600 * 1000, 100000, 5, kWindowMs}) {}

  // Every PIN route is a POST; with the default empty token the call is unauthenticated, which the
  // record store refuses with 401.
  TunnelAnswer call(const std::string& path, const std::string& body, const std::string& token = "") {
    return inner()("POST", path, body, token);
  }
  TunnelAnswer challenge(const std::string& user) { return call("/v1/pin/challenge", nlohmann::json{{"user", user}}.dump()); }
  // Answers a fresh challenge for `user` with the proof made from `check`, and `vsig` when given.
  TunnelAnswer prove(const std::string& user, ByteView check, const Ed25519KeyPair* board = nullptr) {
    // Each proof takes a fresh challenge because a nonce serves one attempt. A refused challenge
    // (404 with no record, 429 under the limit) is returned as the answer, so callers see that
    // status from prove.
    const TunnelAnswer asked = challenge(user);
    if (asked.status != 200) return asked;
    const std::string nonce = field(asked, "nonce").get<std::string>();
    const std::string message = pinProofMessage(user, nonce);
    // The proof is HMAC-SHA256 keyed by the PIN check over the message built from the username and
    // nonce.
    nlohmann::json body = {{"user", user}, {"nonce", nonce}, {"proof", base64Encode(hmacSha256(check, message))}};
    // The board signs the SHA-256 of that same message, not the message itself.
    if (board != nullptr) body["vsig"] = base64Encode(ed25519Sign(board->secretKey, sha256(message)));
    return call("/v1/pin/prove", body.dump());
  }
};

TEST_F(RelayPinTest, OnlyADeviceOfTheNamedAccountStoresItsPinCheck) {
  const TestAccount alice("alice", 2);
  const TestAccount bob("bob", 1);
  const std::string aliceToken = signUp(alice);
  const std::string bobToken = signUp(bob);
  // Changing the salt after signing leaves a 16-byte salt that passes the format check but no
  // longer matches the signature, so the relay answers 403 rather than 400.
  PinRecord badSignature = signedPinRecord(alice, 0, alice.mailbox, "alice");
  badSignature.salt = base64Encode(randomBytes(16));
  PinRecord shortSalt = signedPinRecord(alice, 0, alice.mailbox, "alice");
  // Fifteen bytes is one short of the salt length the badSignature case gets past, and the relay
  // answers 400 before any signature check.
  shortSalt.salt = base64Encode(randomBytes(15));
  struct Case {
    const char* name;
    std::string body;
    std::string token;
    int status;
  };
  const std::vector<Case> cases = {
      {"bob's token, bob's mailbox, alice's name", signedPinRecord(bob, 0, bob.mailbox, "alice").body(), bobToken, 403},
      {"bob's token, alice's mailbox", signedPinRecord(alice, 0, alice.mailbox, "alice").body(), bobToken, 403},
      {"a device alice does not list", signedPinRecord(bob, 0, alice.mailbox, "alice").body(), aliceToken, 403},
      {"signature over other fields", badSignature.body(), aliceToken, 403},
      {"salt of 15 bytes", shortSalt.body(), aliceToken, 400},
      {"not JSON", "pin", aliceToken, 400},
  };
  for (const Case& c : cases) {
    const TunnelAnswer answer = call("/v1/pin", c.body, c.token);
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
  }
  // None of the refused records was stored, so alice still has no PIN check to challenge.
  EXPECT_EQ(challenge("alice").status, 404);
  // A correctly signed record without a token is still refused.
  EXPECT_EQ(call("/v1/pin", signedPinRecord(alice, 0, alice.mailbox, "alice").body()).status, 401);

  const PinRecord first = signedPinRecord(alice, 0, alice.mailbox, "alice");
  EXPECT_EQ(call("/v1/pin", first.body(), aliceToken).status, 200);
  // Sending the same record again conflicts instead of replacing.
  EXPECT_EQ(call("/v1/pin", first.body(), aliceToken).status, 409);
  EXPECT_EQ(field(challenge("alice"), "salt"), first.salt);
  // A record signed by another device of the same account replaces it.
  const PinRecord second = signedPinRecord(alice, 1, alice.mailbox, "alice");
  // The second device needs a token of its own; the replacing record is sent under it.
  const std::string secondToken = tokenOf(requestToken(inner(), kAuthority, alice, 1));
  EXPECT_EQ(call("/v1/pin", second.body(), secondToken).status, 200);
  EXPECT_EQ(field(challenge("alice"), "salt"), second.salt);
  // After the replacement only the new check proves; the first one now fails.
  EXPECT_EQ(prove("alice", second.check).status, 200);
  EXPECT_EQ(prove("alice", first.check).status, 401);
}

TEST_F(RelayPinTest, AProofAnswersOneChallengeOfItsOwnUsername) {
  const TestAccount alice("alice", 1);
  const TestAccount carol("carol", 1);
  const std::string aliceToken = signUp(alice);
  const std::string carolToken = signUp(carol);
  const PinRecord record = signedPinRecord(alice, 0, alice.mailbox, "alice");
  ASSERT_EQ(call("/v1/pin", record.body(), aliceToken).status, 200);
  ASSERT_EQ(call("/v1/pin", signedPinRecord(carol, 0, carol.mailbox, "carol").body(), carolToken).status, 200);

  EXPECT_EQ(challenge("nobody").status, 404);
  // A malformed username is rejected as 400, while a well-formed unknown one is 404.
  EXPECT_EQ(challenge("No!").status, 400);
  const TunnelAnswer asked = challenge("alice");
  ASSERT_EQ(asked.status, 200);
  // No board record is stored, so the challenge says none is needed.
  EXPECT_EQ(field(asked, "board"), false);
  const std::string nonce = field(asked, "nonce").get<std::string>();
  const std::string proof = base64Encode(hmacSha256(record.check, pinProofMessage("alice", nonce)));
  // The proof is right for alice but is sent under carol's name, so it fails.
  EXPECT_EQ(call("/v1/pin/prove", nlohmann::json{{"user", "carol"}, {"nonce", nonce}, {"proof", proof}}.dump()).status,
            401);
  // The nonce was used up by carol's attempt.
  EXPECT_EQ(call("/v1/pin/prove", nlohmann::json{{"user", "alice"}, {"nonce", nonce}, {"proof", proof}}.dump()).status,
            401);
  // Two failed attempts are still below the limit of five, so a fresh challenge with the right
  // check succeeds.
  EXPECT_EQ(prove("alice", record.check).status, 200);
  const TunnelAnswer expired = challenge("alice");
  // Advancing the fixture's millisecond clock by three minutes lets this nonce expire, so even a
  // correct proof for it is refused.
  now += 3 * 60 * 1000;
  const std::string late = field(expired, "nonce").get<std::string>();
  const std::string lateProof = base64Encode(hmacSha256(record.check, pinProofMessage("alice", late)));
  EXPECT_EQ(call("/v1/pin/prove", nlohmann::json{{"user", "alice"}, {"nonce", late}, {"proof", lateProof}}.dump()).status,
            401);
}

TEST_F(RelayPinTest, WrongProofsAreLimitedPerUsernameForTheWindow) {
  const TestAccount alice("alice", 1);
  const TestAccount carol("carol", 1);
  const std::string aliceToken = signUp(alice);
  const std::string carolToken = signUp(carol);
  const PinRecord record = signedPinRecord(alice, 0, alice.mailbox, "alice");
  const PinRecord carolRecord = signedPinRecord(carol, 0, carol.mailbox, "carol");
  ASSERT_EQ(call("/v1/pin", record.body(), aliceToken).status, 200);
  ASSERT_EQ(call("/v1/pin", carolRecord.body(), carolToken).status, 200);
  const Bytes wrong = randomBytes(32);
  // This nonce is fetched before any failure and kept for later use.
  const TunnelAnswer heldBack = challenge("alice");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(prove("alice", wrong).status, 401) << i;
  // After the fifth failure even a new challenge is refused.
  EXPECT_EQ(challenge("alice").status, 429);
  // A nonce fetched before the limit was reached does not get around it, not even with the right PIN.
  const std::string nonce = field(heldBack, "nonce").get<std::string>();
  const std::string proof = base64Encode(hmacSha256(record.check, pinProofMessage("alice", nonce)));
  EXPECT_EQ(call("/v1/pin/prove", nlohmann::json{{"user", "alice"}, {"nonce", nonce}, {"proof", proof}}.dump()).status,
            429);
  // The limit counts per username: carol, on the same relay, still proves.
  EXPECT_EQ(prove("carol", carolRecord.check).status, 200);
  now += kWindowMs - 1;
  // One millisecond before the window ends, alice is still limited.
  EXPECT_EQ(challenge("alice").status, 429);
  now += 1;
  // At exactly kWindowMs the limit lifts and a fresh challenge with the right check succeeds.
  EXPECT_EQ(prove("alice", record.check).status, 200);
}

TEST_F(RelayPinTest, ABoardRecordMakesTheBoardsSignaturePartOfTheProof) {
  const TestAccount alice("alice", 1);
  const TestAccount bob("bob", 1);
  const std::string aliceToken = signUp(alice);
  const std::string bobToken = signUp(bob);
  const Ed25519KeyPair board = ed25519Generate();
  const std::string boardBody = verifierBody(alice, board);
  // The record is signed by alice's device for her mailbox, so bob's token cannot store it.
  EXPECT_EQ(call("/v1/verifier", boardBody, bobToken).status, 403);
  const PinRecord record = signedPinRecord(alice, 0, alice.mailbox, "alice");
  ASSERT_EQ(call("/v1/pin", record.body(), aliceToken).status, 200);
  ASSERT_EQ(call("/v1/verifier", boardBody, aliceToken).status, 200);
  // A second identical board record conflicts.
  EXPECT_EQ(call("/v1/verifier", boardBody, aliceToken).status, 409);

  EXPECT_EQ(field(challenge("alice"), "board"), true);
  // With a board on file, the right PIN check alone is no longer enough.
  EXPECT_EQ(prove("alice", record.check).status, 401);
  const Ed25519KeyPair otherBoard = ed25519Generate();
  // The signature must come from the stored board key; another key fails.
  EXPECT_EQ(prove("alice", record.check, &otherBoard).status, 401);
  // The board signature does not make up for a wrong PIN check.
  EXPECT_EQ(prove("alice", randomBytes(32), &board).status, 401);
  EXPECT_EQ(prove("alice", record.check, &board).status, 200);
}

}  // namespace
}  // namespace halyx::test
