// relay_api_test.cpp: the relay's route table and its access rules, driven in-process on a real
// SQLite store with a clock the test moves: who may call what, token expiry and revocation, the
// verification board's signature, the rate limit of calls without a token, and device links.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "core/crypto/encoding.h"
#include "core/crypto/hash.h"
#include "core/crypto/random.h"
#include "core/wire/link_offer.h"
#include "in_process_relay.h"

namespace halyx::test {
namespace {


// Fixture running the relay in-process with a policy whose 3600 * 1000 member is the token
// lifetime: the expiry test moves the clock by exactly that much. The anonymous budget defaults to
// 1000 calls a minute, so only RateLimitedApi ever hits it.
class RelayApiTest : public InProcessRelay {
 protected:
  explicit RelayApiTest(int anonymousPerMinute = 1000)
      : InProcessRelay(RelayPolicy{kAuthority, 2, 3600 * 1000, anonymousPerMinute}) {}

  // Goes straight to the relay's inner call. An empty token string is how these tests make a call
  // without a token.
  TunnelAnswer call(const std::string& method, const std::string& path, const std::string& body = "",
                    const std::string& token = "") {
    return inner()(method, path, body, token);
  }
};

TEST_F(RelayApiTest, CallsWithoutATokenAreRefusedWhereTheTableSaysSo) {
  const TestAccount alice("alice", 1);
  signUp(alice);
  // Walks the whole route table. A pattern with a '*' gets alice's mailbox in place of its first
  // '*' so the path can match a real account.
  for (const RelayApi::Route& route : RelayApi::routes()) {
    std::string path = route.pattern;
    if (const auto star = path.find('*'); star != std::string::npos) path.replace(star, 1, alice.mailbox);
    const TunnelAnswer answer = call(route.method, path, "{}", "");
    // Open routes may still refuse the bare "{}" body, so for them only the absence of
    // "unauthorized" is checked, not the status.
    if (route.access == Access::Anyone) {
      EXPECT_NE(field(answer, "error"), "unauthorized") << route.method << " " << path;
    } else {
      EXPECT_EQ(answer.status, 401) << route.method << " " << path;
      EXPECT_EQ(field(answer, "error"), "unauthorized");
    }
  }
}

TEST_F(RelayApiTest, MadeUpExpiredAndRevokedTokensGet401) {
  const TestAccount alice("alice", 2);
  const std::string token = signUp(alice);
  // A second token, this one for device 1. The list published below leaves that device out.
  const std::string other = tokenOf(requestToken(inner(), kAuthority, alice, 1));
  // A link lookup needs a token: an unknown code answers 404 to a valid one, 401 to any other.
  const std::string path = "/v1/link/" + alice.mailbox;
  EXPECT_EQ(call("GET", path, "", token).status, 404);
  EXPECT_EQ(call("GET", path, "", std::string(64, 'a')).status, 401) << "made up";

  // Version 2 of alice's list names only device 0. That revokes `other` at once while device 0's
  // token goes on working.
  ASSERT_EQ(publish(inner(), alice.listBody(2, {0})).status, 200);
  EXPECT_EQ(call("GET", path, "", other).status, 401) << "device left the list";
  EXPECT_EQ(call("GET", path, "", token).status, 404);

  // Moving the clock by exactly the lifetime is enough, so a token is dead at its expiry instant,
  // not one millisecond later.
  now += 3600 * 1000;
  EXPECT_EQ(call("GET", path, "", token).status, 401) << "expired";
}

TEST_F(RelayApiTest, PublicReadsWorkWithAnyAccountsToken) {
  const TestAccount alice("alice", 1);
  const TestAccount bob("bob", 1);
  const std::string aliceToken = signUp(alice);
  const std::string bobToken = signUp(bob);
  ASSERT_EQ(call("PUT", "/v1/prekeys", alice.prekeyBody(0, 7), aliceToken).status, 200);

  const TunnelAnswer read = call("GET", "/v1/accounts/" + alice.mailbox, "", bobToken);
  ASSERT_EQ(read.status, 200);
  const auto bundles = field(read, "prekeys");
  ASSERT_TRUE(bundles.contains(alice.deviceId(0)));
  // The stored bundle is a signed blob. It verifies against device 0's public key and still
  // carries the signed-prekey id 7 that was uploaded.
  const auto blob = readSignedBlob(bundles.at(alice.deviceId(0)));
  ASSERT_TRUE(blob);
  EXPECT_EQ(readPrekeyBundle(*blob, alice.devices[0].publicKey, alice.deviceId(0))->spkId, 7u);
  // A mailbox of 32 zeros names no account, so the read answers 404 instead of an empty bundle
  // list.
  EXPECT_EQ(call("GET", "/v1/accounts/" + std::string(32, '0'), "", bobToken).status, 404);
  // Without a token too: a revoked device reads its own account's list that way.
  EXPECT_EQ(field(call("GET", "/v1/accounts/" + alice.mailbox), "device_list"), field(read, "device_list"));
}

TEST_F(RelayApiTest, ATokenCannotWriteAnotherAccountsPrekeys) {
  const TestAccount alice("alice", 1);
  const TestAccount bob("bob", 1);
  const std::string aliceToken = signUp(alice);
  signUp(bob);
  // Bob's bundle is refused under alice's token as a bad bundle, and nothing lands under either
  // account.
  const TunnelAnswer answer = call("PUT", "/v1/prekeys", bob.prekeyBody(0, 9), aliceToken);
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(field(answer, "error"), "invalid_prekey_bundle");
  EXPECT_TRUE(store.prekeyBundles(bob.mailbox).empty());
  EXPECT_TRUE(store.prekeyBundles(alice.mailbox).empty());
}

TEST_F(RelayApiTest, ABoardKeyOnTheAccountMakesItsSignatureRequired) {
  const TestAccount alice("alice", 1);
  signUp(alice);
  const Ed25519KeyPair board = ed25519Generate();
  // Once a board key is stored for the account, a device signature alone no longer earns a token.
  store.setVerifierKey(alice.mailbox, board.publicKey);

  EXPECT_EQ(requestToken(inner(), kAuthority, alice, 0).status, 401) << "without vsig";

  const TunnelAnswer challenge =
      call("POST", "/v1/auth/challenge", nlohmann::json{{"device", alice.deviceId(0)}}.dump());
  const std::string nonce = field(challenge, "nonce").get<std::string>();
  // The 200 below shows the relay builds the same text: the prefix line, the authority, then the
  // nonce. The board signs its SHA-256 hash, not the text itself.
  const std::string text = std::string("HalyxDM:auth:v1\n") + kAuthority + "\n" + nonce;
  const nlohmann::json body = {{"device", alice.deviceId(0)},
                               {"nonce", nonce},
                               {"sig", base64Encode(ed25519Sign(alice.devices[0].secretKey, text))},
                               {"vsig", base64Encode(ed25519Sign(board.secretKey, sha256(text)))}};
  EXPECT_EQ(call("POST", "/v1/auth/token", body.dump()).status, 200);
}

TEST_F(RelayApiTest, UnknownPathsAndMethodsAndBadInputsAreRefusedByName) {
  struct Case {
    std::string method, path, body;
    int status;
    std::string error;
  };
  // A path with an empty or an extra name segment is not_found, not invalid_username. A missing or
  // non-string mailbox is refused before the all-zero device is looked up, which alone gives
  // unknown_device.
  const std::vector<Case> cases = {
      {"GET", "/v1/nothing", "", 404, "not_found"},
      {"DELETE", "/v1/accounts", "", 405, "method_not_allowed"},
      {"GET", "/v1/names/", "", 404, "not_found"},
      {"GET", "/v1/names/Bad-Name", "", 400, "invalid_username"},
      {"GET", "/v1/names/a/b", "", 404, "not_found"},
      {"POST", "/v1/accounts", "not json", 400, "invalid_device_list"},
      {"POST", "/v1/auth/challenge", "[]", 400, "invalid_device"},
      {"POST", "/v1/auth/challenge", R"({"device":"00000000000000000000000000000000"})", 404, "unknown_device"},
      {"POST", "/v1/auth/challenge", R"({"device":"00000000000000000000000000000000","mailbox":""})", 400,
       "invalid_mailbox"},
      {"POST", "/v1/auth/challenge", R"({"device":"00000000000000000000000000000000","mailbox":7})", 400,
       "invalid_mailbox"},
      {"POST", "/v1/auth/token", R"({"device":"x","nonce":"y","sig":"z"})", 401, "bad_challenge"},
  };
  for (const Case& c : cases) {
    const TunnelAnswer answer = call(c.method, c.path, c.body);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(field(answer, "error"), c.error) << c.method << " " << c.path;
  }
}

TEST_F(RelayApiTest, AChallengeExpires) {
  const TestAccount alice("alice", 1);
  signUp(alice);
  // Advances the clock three minutes just before the token step, so the nonce is three minutes old
  // when it is redeemed. The 401 shows challenges live less than that.
  const InnerCall late = [this](const std::string& method, const std::string& path, const std::string& body,
                                const std::string& token) {
    if (path == "/v1/auth/token") now += 3 * 60 * 1000;
    return inner()(method, path, body, token);
  };
  EXPECT_EQ(requestToken(late, kAuthority, alice, 0).status, 401);
}

class RateLimitedApi : public RelayApiTest {
 protected:
  // Three calls a minute without a token, so one call refills every 60000 / 3 = 20000 ms.
  RateLimitedApi() : RelayApiTest(3) {}
};

TEST_F(RateLimitedApi, CallsWithoutATokenAreRateLimitedPerCall) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(call("GET", "/v1/names/alice").status, 200) << i;
  const TunnelAnswer limited = call("GET", "/v1/names/alice");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(field(limited, "error"), "rate_limited");
  // The failed challenge still spends from that route's own budget, not from the names lookup's.
  EXPECT_EQ(call("POST", "/v1/auth/challenge", "{}").status, 400) << "another call has its own budget";
  // 20000 ms brings back exactly one names call: the first call passes and the next is 429 again.
  now += 20 * 1000;
  EXPECT_EQ(call("GET", "/v1/names/alice").status, 200);
  EXPECT_EQ(call("GET", "/v1/names/alice").status, 429);
}

// A new computer's offer for its device key, signed with that key.
std::string offerBody(const Ed25519KeyPair& device, const std::string& linkId) {
  // The device id is derived from the offered key, and the offer is signed with that same key's
  // secret.
  const LinkOfferRecord offer{deviceIdFromKey(device.publicKey), "Laptop", device.publicKey, linkId};
  return nlohmann::json(makeLinkOffer(offer, device.secretKey)).dump();
}

std::string upper(std::string text) {
  // Casting to unsigned char keeps std::toupper defined for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST_F(RelayApiTest, ALinkGoesFromOfferToNoteOnlyThroughTheAccountThatListsTheDevice) {
  const TestAccount alice("alice", 2);  // device 1 is the new computer
  const TestAccount mallory("mallory", 1);
  ASSERT_EQ(publish(inner(), alice.listBody(1, {0})).status, 200);
  const std::string aliceToken = tokenOf(requestToken(inner(), kAuthority, alice, 0));
  const std::string malloryToken = signUp(mallory);
  const std::string linkId = randomHex(16);
  // The link code is the new device's id.
  const std::string code = alice.deviceId(1);
  const std::string status = "/v1/link/" + linkId + "/status";
  // The code is upper-cased so the test shows completion and lookup accept it regardless of case.
  const std::string complete = "/v1/link/" + upper(code) + "/complete";
  const std::string note = R"({"note":"bm90ZQ=="})";

  ASSERT_EQ(call("POST", "/v1/link", offerBody(alice.devices[1], linkId)).status, 200);
  // Mallory may read the offer, but the later completion attempts show she cannot complete it.
  const TunnelAnswer lookup = call("GET", "/v1/link/" + upper(code), "", malloryToken);
  ASSERT_EQ(lookup.status, 200) << "any account may read an offer by its code";
  EXPECT_EQ(field(lookup, "device_id"), code);
  EXPECT_EQ(field(lookup, "dsk"), base64Encode(alice.devices[1].publicKey));
  // The status poll needs no token and reports not done before any completion.
  EXPECT_EQ(field(call("GET", status), "done"), false);

  EXPECT_EQ(field(call("POST", complete, note, malloryToken), "error"), "device_not_listed");
  EXPECT_EQ(field(call("POST", complete, note, aliceToken), "error"), "device_not_listed")
      << "the account must list the device before it completes the link";
  // Only after version 2 of the list names device 1 does alice's completion pass. A non-string
  // note is then still refused.
  ASSERT_EQ(publish(inner(), alice.listBody(2, {0, 1})).status, 200);
  EXPECT_EQ(field(call("POST", complete, R"({"note":5})", aliceToken), "error"), "invalid_note");
  EXPECT_EQ(call("POST", complete, note, aliceToken).status, 200);
  // A second completion of the same offer is refused, and the lookup below is 404, so the offer is
  // used up.
  EXPECT_EQ(field(call("POST", complete, note, aliceToken), "error"), "already_linked");
  EXPECT_EQ(call("GET", "/v1/link/" + code, "", aliceToken).status, 404) << "an offer serves one link";

  const TunnelAnswer done = call("GET", status);
  ASSERT_EQ(done.status, 200);
  EXPECT_EQ(field(done, "done"), true);
  EXPECT_EQ(field(done, "mailbox"), alice.mailbox);
  EXPECT_EQ(field(done, "note"), "bm90ZQ==");
  EXPECT_EQ(field(done, "device_list"), nlohmann::json::parse(alice.listBody(2, {0, 1})));
  // The first status read took the note, so later reads answer an empty string.
  EXPECT_EQ(field(call("GET", status), "note"), "") << "the note is handed out once";
  EXPECT_EQ(call("GET", "/v1/link/" + randomHex(16) + "/status").status, 404);
}

TEST_F(RelayApiTest, LinkLookupsAreLimitedPerTokenDevice) {
  const TestAccount alice("alice", 2);
  const TestAccount bob("bob", 1);
  const std::string aliceToken = signUp(alice);
  const std::string aliceOther = tokenOf(requestToken(inner(), kAuthority, alice, 1));
  const std::string bobToken = signUp(bob);
  const Ed25519KeyPair laptop = ed25519Generate();
  ASSERT_EQ(call("POST", "/v1/link", offerBody(laptop, randomHex(16))).status, 200);
  const std::string lookup = "/v1/link/" + deviceIdFromKey(laptop.publicKey);
  // Sixty lookups pass. At 60 a minute, one lookup refills every 1000 ms, so the 2000 ms step
  // below refills two and the third is 429.
  for (int i = 0; i < 60; ++i) ASSERT_EQ(call("GET", lookup, "", aliceToken).status, 200) << i;
  // A made-up code still spends from the same budget and is refused with 429 rather than 404.
  const TunnelAnswer limited = call("GET", "/v1/link/" + randomHex(16), "", aliceToken);
  EXPECT_EQ(limited.status, 429) << "unknown codes count too";
  EXPECT_EQ(field(limited, "error"), "rate_limited");
  // The budget is keyed per token device, so alice's device 1 and bob are unaffected.
  EXPECT_EQ(call("GET", lookup, "", aliceOther).status, 200) << "the account's other device has its own budget";
  EXPECT_EQ(call("GET", lookup, "", bobToken).status, 200);
  now += 2 * 1000;
  EXPECT_EQ(call("GET", lookup, "", aliceToken).status, 200) << "a second refills two lookups";
  EXPECT_EQ(call("GET", lookup, "", aliceToken).status, 200);
  EXPECT_EQ(call("GET", lookup, "", aliceToken).status, 429);
}

TEST_F(RelayApiTest, OffersAreRefusedUnlessSignedByTheirKeyAndLastTenMinutes) {
  const TestAccount alice("alice", 1);
  const std::string token = signUp(alice);
  const Ed25519KeyPair laptop = ed25519Generate();
  const Ed25519KeyPair other = ed25519Generate();
  const LinkOfferRecord foreign{deviceIdFromKey(laptop.publicKey), "Laptop", laptop.publicKey, randomHex(16)};
  // A correctly signed offer is parsed and then altered, so only the change to "device" makes it
  // invalid.
  nlohmann::json extra = nlohmann::json::parse(offerBody(laptop, randomHex(16)));
  extra["device"] = "x";
  struct Case {
    std::string name;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"signed by another key", nlohmann::json(makeLinkOffer(foreign, other.secretKey)).dump()},
      {"an extra member", extra.dump()},
      {"a link id that is not 32 hex characters", offerBody(laptop, "abc")},
      {"not JSON", "offer"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(field(call("POST", "/v1/link", c.body), "error"), "invalid_link_offer") << c.name;
  }
  const std::string linkId = randomHex(16);
  ASSERT_EQ(call("POST", "/v1/link", offerBody(laptop, linkId)).status, 200);
  // Exactly ten minutes after posting, the offer is gone both to the code lookup and to the link
  // id's status poll.
  now += 10 * 60 * 1000;
  EXPECT_EQ(call("GET", "/v1/link/" + deviceIdFromKey(laptop.publicKey), "", token).status, 404);
  EXPECT_EQ(call("GET", "/v1/link/" + linkId + "/status").status, 404);
}

}  // namespace
}  // namespace halyx::test
