// relay_protocol_test.cpp: the real halyx-relay and halyx-mail spoken to over TLS 1.3 in the
// client's format: the signed key list, the tunnel and its refusals, sign-up, authentication,
// the publication conflicts and what a restart keeps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "core/crypto/hpke.h"
#include "relay_fixture.h"
#include "support/service_process.h"
#include "support/temp_dir.h"
#include "support/tunnel_client.h"

namespace halyx::test {
namespace {

class RelayService : public ::testing::Test {
 protected:
  // Members are built in declaration order, so dir exists before the service uses its path, and
  // the service before the client reads its URL, signing key and test root certificate. The
  // default 4 sign-up bits is the value the sign-up test reads back.
  explicit RelayService(std::vector<std::string> args = {"--signup-bits", "4"}, ServiceKind kind = ServiceKind::Relay)
      : service(kind, dir.path(), std::move(args)),
        client(service.url(), service.signingKey(), service.pki().rootPem.string()) {}

  // Wraps the tunnel as an InnerCall and expects the outer response to be 200. If no inner answer
  // could be opened, it yields status 0 with "no answer", so a test fails on the status instead of
  // crashing.
  InnerCall inner() {
    return [this](const std::string& method, const std::string& path, const std::string& body,
                  const std::string& token) {
      const TunnelExchange exchange = client.call(method, path, body, token);
      EXPECT_EQ(exchange.outerStatus, 200) << exchange.outerBody;
      return exchange.answer.value_or(TunnelAnswer{0, "no answer"});
    };
  }

  TempDir dir;
  ServiceProcess service;
  TunnelClient client;
};

TEST_F(RelayService, KeyListVerifiesUnderThePrintedKeyAndNamesThePublicAuthority) {
  const RelayKeyList list = client.fetchKeyList();
  EXPECT_EQ(list.host, service.authority());
  ASSERT_EQ(list.keys.size(), 1u);
  EXPECT_EQ(list.keys[0].publicKey.size(), 32u);
  EXPECT_GT(list.keys[0].useUntil, nowMs());

  const HttpResponse raw = client.get("/v1/relay-key");
  const Ed25519KeyPair other = ed25519Generate();
  // The same signed answer does not verify under an unrelated key, so the list is bound to the
  // service's own signing key.
  EXPECT_FALSE(readRelayKeyAnswer(nlohmann::json::parse(raw.body), other.publicKey));
  EXPECT_EQ(client.get("/healthz").status, 200);
}

TEST_F(RelayService, TunnelRoundTripAnswersTheInnerCall) {
  const TunnelExchange exchange = client.call("GET", "/v1/names/nobody_here");
  ASSERT_EQ(exchange.outerStatus, 200);
  ASSERT_TRUE(exchange.answer);
  EXPECT_EQ(exchange.answer->status, 200);
  EXPECT_EQ(exchange.answer->body, R"({"taken":false})");
  // A 4-byte key id, 32 bytes of enc and 4096 bytes of ciphertext; the next test builds this
  // layout by hand.
  EXPECT_EQ(exchange.sentBody.size(), 4u + 32u + 4096u);
}

TEST_F(RelayService, MalformedOrUnopenableBodiesGetAPlain400) {
  const RelayTunnelKey key = *chooseTunnelKey(client.fetchKeyList());
  const Bytes good = sealTunnelRequest(key.id, key.publicKey, {"GET", "/v1/names/abc", "", "", nowMs()}).body;
  // A sealed plaintext that is JSON but not a call.
  const HpkeSealed notACall = hpkeSeal(key.publicKey, tunnelInfo(key.id), {}, R"({"m":"GET"})", kTunnelExportContext, 32);
  // The key id is written big-endian as four bytes, followed by enc and then the ciphertext.
  Bytes notACallBody = {static_cast<std::uint8_t>(key.id >> 24), static_cast<std::uint8_t>(key.id >> 16),
                        static_cast<std::uint8_t>(key.id >> 8), static_cast<std::uint8_t>(key.id)};
  notACallBody.insert(notACallBody.end(), notACall.enc.begin(), notACall.enc.end());
  notACallBody.insert(notACallBody.end(), notACall.ciphertext.begin(), notACall.ciphertext.end());
  struct Case {
    std::string name;
    Bytes body;
  };
  // The "header only" case is 36 bytes, the key id plus enc with no ciphertext.
  std::vector<Case> cases = {{"empty", {}}, {"header only", Bytes(good.begin(), good.begin() + 36)},
                             {"flipped ciphertext byte", good}, {"flipped enc byte", good},
                             {"truncated", Bytes(good.begin(), good.end() - 1)}, {"not a call", notACallBody}};
  // Byte 100 lies in the ciphertext, past the 36-byte header, and byte 10 lies inside enc, so each
  // copy must fail to open.
  cases[2].body[100] ^= 0x01;
  cases[3].body[10] ^= 0x01;
  for (const Case& c : cases) {
    const HttpResponse response = client.postRaw(c.body);
    EXPECT_EQ(response.status, 400) << c.name;
    // Every kind of failure gets the same plain outer answer, which does not say what went wrong.
    EXPECT_EQ(response.body, "bad request") << c.name;
  }
  // After the refusals, a normal call still works.
  EXPECT_EQ(client.call("GET", "/v1/names/abc").outerStatus, 200) << "the service still answers";
}

TEST_F(RelayService, AReplayedBodyIsRefused) {
  const TunnelExchange first = client.call("GET", "/v1/names/abc");
  ASSERT_EQ(first.outerStatus, 200);
  // Sending the exact bytes of an answered call again is refused.
  const HttpResponse replay = client.postRaw(first.sentBody);
  EXPECT_EQ(replay.status, 400);
  EXPECT_EQ(replay.body, "bad request");
}

TEST_F(RelayService, ACallFarFromTheServerClockIsAnsweredClockSkewInsideTheTunnel) {
  struct Case {
    std::int64_t offsetMs;
    int status;
  };
  // Eleven minutes of skew either way is refused and nine is accepted, so the allowed skew lies
  // between the two. The refusal comes inside the tunnel, with an outer 200 and an inner 400.
  const std::vector<Case> cases = {{-11 * 60 * 1000, 400}, {11 * 60 * 1000, 400}, {-9 * 60 * 1000, 200}, {9 * 60 * 1000, 200}};
  for (const Case& c : cases) {
    const TunnelExchange exchange = client.call("GET", "/v1/names/abc", "", "", nowMs() + c.offsetMs);
    ASSERT_EQ(exchange.outerStatus, 200) << c.offsetMs;
    ASSERT_TRUE(exchange.answer);
    EXPECT_EQ(exchange.answer->status, c.status) << c.offsetMs;
    if (c.status == 400) {
      EXPECT_EQ(exchange.answer->body, R"({"error":"clock_skew"})");
    }
  }
}

TEST_F(RelayService, SignUpAsksForThePuzzleAndASeedServesOnce) {
  const TestAccount alice("alice", 1);
  const TunnelAnswer first = inner()("POST", "/v1/accounts", alice.listBody(1), "");
  // A sign-up without a solved puzzle answers 428 with the difficulty and a 22-character seed.
  ASSERT_EQ(first.status, 428) << first.body;
  EXPECT_EQ(field(first, "bits"), 4);
  EXPECT_EQ(field(first, "seed").get<std::string>().size(), 22u);

  EXPECT_EQ(publish(inner(), alice.listBody(1)).status, 200);
  EXPECT_EQ(field(inner()("GET", "/v1/names/alice", "", ""), "taken"), true);
  // A made-up seed earns no account and only asks for the puzzle again.
  EXPECT_EQ(inner()("POST", "/v1/accounts?pow=unknownseed.0", TestAccount("bob", 1).listBody(1), "").status, 428);
}

TEST_F(RelayService, AuthChallengeAndTokenOpenTheAccountCalls) {
  const TestAccount alice("alice", 1);
  // A token cannot be requested before the account's list is published.
  EXPECT_EQ(requestToken(inner(), service.authority(), alice, 0).status, 404) << "before publication";
  ASSERT_EQ(publish(inner(), alice.listBody(1)).status, 200);
  const TunnelAnswer answer = requestToken(inner(), service.authority(), alice, 0);
  const std::string token = tokenOf(answer);
  // The token is 64 characters long and lasts 3600 seconds.
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(field(answer, "expires_in"), 3600);
  const TunnelAnswer read = inner()("GET", "/v1/accounts/" + alice.mailbox, "", token);
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(field(read, "device_list"), nlohmann::json::parse(alice.listBody(1)));

  // A request signed for another authority is refused.
  EXPECT_EQ(requestToken(inner(), "relay.example:443", alice, 0).status, 401) << "signed for another authority";
}

TEST_F(RelayService, ANonceServesOneTokenRequest) {
  const TestAccount alice("alice", 1);
  ASSERT_EQ(publish(inner(), alice.listBody(1)).status, 200);
  std::string body;
  // Passes every call through and keeps the body sent to /v1/auth/token, so it can be sent a
  // second time.
  const InnerCall keepBody = [this, &body](const std::string& method, const std::string& path, const std::string& b,
                                           const std::string& token) {
    if (path == "/v1/auth/token") body = b;
    return inner()(method, path, b, token);
  };
  tokenOf(requestToken(keepBody, service.authority(), alice, 0));
  // The nonce inside that body was used by the first request, so the resend is refused.
  EXPECT_EQ(inner()("POST", "/v1/auth/token", body, "").status, 401);
}

TEST_F(RelayService, PublicationConflictsAnswer409WithTheirCode) {
  const TestAccount alice("alice", 2);
  ASSERT_EQ(publish(inner(), alice.listBody(1)).status, 200);
  TestAccount impostor("mallory", 1);
  impostor.mailbox = alice.mailbox;
  const TestAccount bob("alice", 1);
  TestAccount renamed = alice;
  renamed.user = "alice2";
  struct Case {
    std::string name;
    std::string body;
    int status;
    std::string error;
  };
  // Each case is checked against alice's stored version-1 list; only resending its exact bytes
  // succeeds.
  const std::vector<Case> cases = {
      {"mailbox under another identity key", impostor.listBody(5), 409, "mailbox_taken"},
      {"username held by another mailbox", bob.listBody(1), 409, "name_taken"},
      {"changed username", renamed.listBody(2), 409, "name_locked"},
      {"same version, other bytes", alice.listBody(1, {0}), 409, "stale_version"},
      {"same bytes again", alice.listBody(1), 200, ""},
  };
  for (const Case& c : cases) {
    const TunnelAnswer answer = publish(inner(), c.body);
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
    if (!c.error.empty()) {
      EXPECT_EQ(field(answer, "error"), c.error) << c.name;
    }
  }
  ASSERT_EQ(publish(inner(), alice.listBody(3, {0})).status, 200) << "a higher version replaces the list";
  // After version 3 is stored, version 2 is too old.
  const TunnelAnswer lower = publish(inner(), alice.listBody(2));
  EXPECT_EQ(field(lower, "error"), "stale_version");
  const std::string token = tokenOf(requestToken(inner(), service.authority(), alice, 0));
  EXPECT_EQ(field(inner()("GET", "/v1/accounts/" + alice.mailbox, "", token), "device_list"),
            nlohmann::json::parse(alice.listBody(3, {0})));
}

TEST_F(RelayService, ARestartKeepsKeysAccountsTokensAndTheRevocationOfDevices) {
  const TestAccount alice("alice", 2);
  ASSERT_EQ(publish(inner(), alice.listBody(1)).status, 200);
  const std::string first = tokenOf(requestToken(inner(), service.authority(), alice, 0));
  const std::string second = tokenOf(requestToken(inner(), service.authority(), alice, 1));
  // Version 2 lists device 0 only, so device 1 loses access before the restart.
  ASSERT_EQ(publish(inner(), alice.listBody(2, {0})).status, 200) << "device 1 leaves the list";
  const RelayKeyList before = client.fetchKeyList();

  service.restart();
  const RelayKeyList after = client.fetchKeyList();
  // The tunnel key survives the restart with the same id and public key.
  ASSERT_EQ(after.keys.size(), before.keys.size());
  EXPECT_EQ(after.keys[0].id, before.keys[0].id);
  EXPECT_EQ(after.keys[0].publicKey, before.keys[0].publicKey);
  // A link lookup needs a token: an unknown code answers 404 to a valid one, 401 to any other.
  EXPECT_EQ(inner()("GET", "/v1/link/" + alice.mailbox, "", first).status, 404);
  // Device 1's token was issued before it was dropped, yet it is refused after the restart.
  EXPECT_EQ(inner()("GET", "/v1/link/" + alice.mailbox, "", second).status, 401);
  // The dropped device can no longer get a token at all.
  EXPECT_EQ(requestToken(inner(), service.authority(), alice, 1).status, 404);
  EXPECT_EQ(field(inner()("GET", "/v1/names/alice", "", ""), "taken"), true);

  struct stat info {};
  ASSERT_EQ(stat(service.dataDir().c_str(), &info), 0);
  // The data directory must be readable only by its owner, and the key and store files below it
  // likewise.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  for (const char* name : {"signing.key", "store.sqlite"}) {
    ASSERT_EQ(stat((service.dataDir() / name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
}

class ShortLivedKeys : public RelayService {
 protected:
  // With rotation and overlap set to 1, the test below sleeps 2.5 seconds and then expects the
  // first key id to be retired.
  ShortLivedKeys() : RelayService({"--key-rotation", "1", "--key-overlap", "1"}) {}
};

TEST_F(ShortLivedKeys, ARetiredKeyIdAnswers409AndTheNewKeyWorks) {
  const RelayTunnelKey old = *chooseTunnelKey(client.fetchKeyList());
  EXPECT_EQ(client.call("GET", "/v1/names/abc", "", "", std::nullopt, old).outerStatus, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  // A retired key id is refused at the outer layer with 409, not inside the tunnel.
  EXPECT_EQ(client.call("GET", "/v1/names/abc", "", "", std::nullopt, old).outerStatus, 409);
  const RelayKeyList list = client.fetchKeyList();
  const RelayTunnelKey fresh = *chooseTunnelKey(list);
  EXPECT_NE(fresh.id, old.id);
  // The fresh list no longer offers the retired id at all.
  for (const RelayTunnelKey& key : list.keys) EXPECT_NE(key.id, old.id);
  EXPECT_EQ(client.call("GET", "/v1/names/abc", "", "", std::nullopt, fresh).outerStatus, 200);
}

class MailService : public RelayService {
 protected:
  // The mail service is started with no extra arguments, so it has no relay key for checking
  // tokens.
  MailService() : RelayService({}, ServiceKind::Mail) {}
};

TEST_F(MailService, PublishesItsOwnKeysAndAnswersInsideItsTunnel) {
  const RelayKeyList list = client.fetchKeyList();
  EXPECT_EQ(list.host, service.authority());
  // Started without the relay's key, it cannot take any token, and says so.
  const TunnelExchange exchange = client.call("POST", "/v1/email/bind", "{}");
  ASSERT_TRUE(exchange.answer);
  // The refusal comes inside the tunnel as 503, with the error naming the missing relay key.
  EXPECT_EQ(exchange.answer->status, 503);
  EXPECT_EQ(field(*exchange.answer, "error"), "relay_key_not_configured");
}

}  // namespace
}  // namespace halyx::test
