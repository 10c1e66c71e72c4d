// relay_api_test.cpp: the relay's route table and its access rules, driven in-process on a real
// SQLite store with a clock the test moves: who may call what, token expiry and revocation, the
// verification board's signature, and the rate limit of calls without a token.
#include <gtest/gtest.h>

#include "core/crypto/encoding.h"
#include "core/crypto/hash.h"
#include "relay_fixture.h"
#include "server/common/sqlite_store.h"
#include "server/relay/relay_api.h"

namespace halyx::test {
namespace {

constexpr const char* kAuthority = "relay.test:8443";

class RelayApiTest : public ::testing::Test {
 protected:
  explicit RelayApiTest(int anonymousPerMinute = 1000)
      : api(store, RelayPolicy{kAuthority, 2, 3600 * 1000, anonymousPerMinute}) {}

  InnerCall inner() {
    return [this](const std::string& method, const std::string& path, const std::string& body,
                  const std::string& token) { return api.handle({method, path, body, token, now}, now); };
  }
  TunnelAnswer call(const std::string& method, const std::string& path, const std::string& body = "",
                    const std::string& token = "") {
    return inner()(method, path, body, token);
  }
  // Publishes `account` and returns a token of its device `device`.
  std::string signUp(const TestAccount& account, int device = 0) {
    EXPECT_EQ(publish(inner(), account.listBody(1)).status, 200);
    return tokenOf(requestToken(inner(), kAuthority, account, device));
  }

  SqliteStore store{":memory:"};
  RelayApi api;
  std::int64_t now = 1700000000000;
};

TEST_F(RelayApiTest, CallsWithoutATokenAreRefusedWhereTheTableSaysSo) {
  const TestAccount alice("alice", 1);
  signUp(alice);
  for (const RelayApi::Route& route : RelayApi::routes()) {
    std::string path = route.pattern;
    if (const auto star = path.find('*'); star != std::string::npos) path.replace(star, 1, alice.mailbox);
    const TunnelAnswer answer = call(route.method, path, "{}", "");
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
  const std::string other = tokenOf(requestToken(inner(), kAuthority, alice, 1));
  const std::string path = "/v1/accounts/" + alice.mailbox;
  EXPECT_EQ(call("GET", path, "", token).status, 200);
  EXPECT_EQ(call("GET", path, "", std::string(64, 'a')).status, 401) << "made up";

  ASSERT_EQ(publish(inner(), alice.listBody(2, {0})).status, 200);
  EXPECT_EQ(call("GET", path, "", other).status, 401) << "device left the list";
  EXPECT_EQ(call("GET", path, "", token).status, 200);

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
  const auto blob = readSignedBlob(bundles.at(alice.deviceId(0)));
  ASSERT_TRUE(blob);
  EXPECT_EQ(readPrekeyBundle(*blob, alice.devices[0].publicKey, alice.deviceId(0))->spkId, 7u);
  EXPECT_EQ(call("GET", "/v1/accounts/" + std::string(32, '0'), "", bobToken).status, 404);
}

TEST_F(RelayApiTest, ATokenCannotWriteAnotherAccountsPrekeys) {
  const TestAccount alice("alice", 1);
  const TestAccount bob("bob", 1);
  const std::string aliceToken = signUp(alice);
  signUp(bob);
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
  store.setVerifierKey(alice.mailbox, board.publicKey);

  EXPECT_EQ(requestToken(inner(), kAuthority, alice, 0).status, 401) << "without vsig";

  const TunnelAnswer challenge =
      call("POST", "/v1/auth/challenge", nlohmann::json{{"device", alice.deviceId(0)}}.dump());
  const std::string nonce = field(challenge, "nonce").get<std::string>();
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
  const std::vector<Case> cases = {
      {"GET", "/v1/nothing", "", 404, "not_found"},
      {"DELETE", "/v1/accounts", "", 405, "method_not_allowed"},
      {"GET", "/v1/names/", "", 404, "not_found"},
      {"GET", "/v1/names/Bad-Name", "", 400, "invalid_username"},
      {"GET", "/v1/names/a/b", "", 404, "not_found"},
      {"POST", "/v1/accounts", "not json", 400, "invalid_device_list"},
      {"POST", "/v1/auth/challenge", "[]", 400, "invalid_device"},
      {"POST", "/v1/auth/challenge", R"({"device":"00000000000000000000000000000000"})", 404, "unknown_device"},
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
  const InnerCall late = [this](const std::string& method, const std::string& path, const std::string& body,
                                const std::string& token) {
    if (path == "/v1/auth/token") now += 3 * 60 * 1000;
    return inner()(method, path, body, token);
  };
  EXPECT_EQ(requestToken(late, kAuthority, alice, 0).status, 401);
}

class RateLimitedApi : public RelayApiTest {
 protected:
  RateLimitedApi() : RelayApiTest(3) {}
};

TEST_F(RateLimitedApi, CallsWithoutATokenAreRateLimitedPerCall) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(call("GET", "/v1/names/alice").status, 200) << i;
  const TunnelAnswer limited = call("GET", "/v1/names/alice");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(field(limited, "error"), "rate_limited");
  EXPECT_EQ(call("POST", "/v1/auth/challenge", "{}").status, 400) << "another call has its own budget";
  now += 20 * 1000;
  EXPECT_EQ(call("GET", "/v1/names/alice").status, 200);
  EXPECT_EQ(call("GET", "/v1/names/alice").status, 429);
}

}  // namespace
}  // namespace halyx::test
