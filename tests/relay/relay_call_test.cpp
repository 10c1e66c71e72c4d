// Authenticated relay calls against the scripted tunnel relay: the login with its signed
// challenge, the single new login after a 401, publication when the relay does not know the
// device (with the sign-up puzzle), the refusals of publication, token lifetimes, the wire log.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/crypto/encoding.h"
#include "core/crypto/hash.h"
#include "core/crypto/puzzle.h"
#include "core/crypto/random.h"
#include "core/crypto/sign.h"
#include "core/http/url.h"
#include "core/relay/publish_account.h"
#include "core/relay/relay_auth.h"
#include "core/relay/relay_call.h"
#include "core/relay/relay_error.h"
#include "core/relay/wire_log.h"
#include "core/worker.h"
#include "support/client_core.h"
#include "support/sample_account.h"
#include "support/scripted_relay.h"
#include "support/socks_proxy.h"
#include "support/temp_dir.h"
#include "support/thrown.h"
#include "support/wait.h"

namespace halyx::test {
namespace {

using nlohmann::json;

// Final step of a script: every call after the login gets 200 with {"ok":true}.
TunnelAnswer ok(const TunnelCall&) { return {200, R"({"ok":true})"}; }

// Members are built in declaration order, so dir, pki and socks exist before relay and core use
// them. The constructor then opens the fresh account "alice", so calls are not refused as locked.
class Login : public ::testing::Test {
 protected:
  Login()
      : pki(makeTestPki(dir.path() / "pki")),
        relay(pki),
        core(clientConfig(dir.path() / "profile", {relay.url(), relay.signingKey(), pki.rootPem, socks.address()})),
        account(newAccount("alice")) {
    openAccount(core, account);
  }

  // Paths of every tunnel call the relay has recorded so far, oldest first, for comparing whole
  // sequences.
  std::vector<std::string> paths() const {
    std::vector<std::string> seen;
    for (const TunnelCall& call : relay.calls()) seen.push_back(call.path);
    return seen;
  }

  // Authenticated POST /v1/x to the Duz relay; recordWire asks for the exchange to be written to
  // the wire log.
  HttpResponse callX(bool recordWire = false, const std::optional<json>& body = std::nullopt) {
    return relayCall(core, RelayKind::Duz, "POST", "/v1/x", body, recordWire);
  }

  TempDir dir;
  TestPki pki;
  SocksProxy socks;
  ScriptedTunnelRelay relay;
  Core core;
  AccountState account;
};

TEST_F(Login, TheDeviceSignsTheChallengeForTheRelaysAuthorityAndUsesTheToken) {
  relay.script(loginThen(ok));
  const HttpResponse response = callX();
  ASSERT_EQ(response.error, "");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, R"({"ok":true})");
  const std::vector<TunnelCall> calls = relay.calls();
  // A first call needs a login: challenge, then token, then the call itself.
  ASSERT_EQ(paths(), (std::vector<std::string>{"/v1/auth/challenge", "/v1/auth/token", "/v1/x"}));
  // The challenge names the account too, so a relay where another account lists the same key
  // still logs this device in to its own.
  EXPECT_EQ(json::parse(calls[0].body),
            json({{"device", account.identity.deviceId}, {"mailbox", account.identity.mailbox}}));
  const json login = json::parse(calls[1].body);
  EXPECT_EQ(login.at("device"), account.identity.deviceId);
  EXPECT_EQ(login.at("nonce"), "n-42");
  EXPECT_FALSE(login.contains("vsig")) << "the account has no verification device";
  // The signed text is the fixed prefix, the relay URL's authority and the nonce, joined by line
  // feeds, so the signature is bound to this relay's authority.
  const std::string signedText = "HalyxDM:auth:v1\n" + urlAuthority(relay.url()) + "\nn-42";
  EXPECT_TRUE(ed25519Verify(account.identity.dskPub, signedText, base64Decode(login.at("sig").get<std::string>())));
  // Only the call after the login carries the token the relay issued.
  EXPECT_EQ(calls[0].token, "");
  EXPECT_EQ(calls[1].token, "");
  EXPECT_EQ(calls[2].token, "tok-1");

  // A second call reuses tok-1 with no new login, which adds one call for four in all.
  ASSERT_EQ(callX().status, 200);
  EXPECT_EQ(relay.calls().size(), 4u) << "the token is reused";
  EXPECT_EQ(relay.calls().back().token, "tok-1");
}

TEST_F(Login, ARefusedTokenIsReplacedOnceThenTheRefusalReachesTheCaller) {
  struct Case {
    int refusals;
    long status;
  };
  // With one refusal, the retry under tok-2 succeeds. With two refusals, the second 401 is
  // returned, so each call makes at most one new login.
  for (const Case& c : {Case{1, 200}, Case{2, 401}}) {
    TempDir profile;
    // A fresh Core per case starts without a cached token, while the shared relay keeps counting,
    // so calls are indexed from before.
    Core client(clientConfig(profile.path(), {relay.url(), relay.signingKey(), pki.rootPem, socks.address()}));
    openAccount(client, account);
    // Held in a shared pointer so every copy of the script lambda counts against the same number.
    auto refused = std::make_shared<std::atomic<int>>(0);
    relay.script(loginThen([c, refused](const TunnelCall& call) {
      if (++*refused <= c.refusals) return TunnelAnswer{401, R"({"error":"unauthorized"})"};
      return ok(call);
    }));
    const std::size_t before = relay.calls().size();
    const HttpResponse response = relayCall(client, RelayKind::Duz, "GET", "/v1/x", std::nullopt);
    EXPECT_EQ(response.status, c.status) << c.refusals;
    const std::vector<TunnelCall> calls = relay.calls();
    // Both cases give challenge, token, call under tok-1, then challenge, token, call under tok-2,
    // which puts the tokens at offsets 2 and 5.
    ASSERT_EQ(calls.size() - before, 6u) << c.refusals << ": two logins, two calls";
    EXPECT_EQ(calls[before + 2].token, "tok-1");
    EXPECT_EQ(calls[before + 5].token, "tok-2");
  }
}

TEST_F(Login, AnUnknownDeviceIsPublishedWithTheSolvedPuzzleAndAsksAgain) {
  auto challenges = std::make_shared<std::atomic<int>>(0);
  const TunnelScript login = loginThen(ok);
  relay.script([challenges, login](const TunnelCall& call) {
    // Only the first challenge reports an unknown device; later challenges go to the normal login.
    if (call.path == "/v1/auth/challenge" && ++*challenges == 1) return TunnelAnswer{404, R"({"error":"unknown_device"})"};
    if (call.path == "/v1/accounts") return TunnelAnswer{428, R"({"error":"puzzle_required","seed":"Ab-_9z","bits":8})"};
    if (call.path.starts_with("/v1/accounts?pow=")) return TunnelAnswer{200, "{}"};
    return login(call);
  });
  // Six calls: the refused challenge, a publication asked for a puzzle, a publication with the
  // solution, then challenge, token and /v1/x.
  ASSERT_EQ(callX().status, 200);
  const std::vector<TunnelCall> calls = relay.calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].path, "/v1/auth/challenge");
  EXPECT_EQ(calls[1].path, "/v1/accounts");
  // The publication body is the account's own device list, sent without a token because no login
  // has happened yet.
  EXPECT_EQ(calls[1].body, json(account.identity.myList).dump());
  EXPECT_EQ(calls[1].token, "");
  ASSERT_TRUE(calls[2].path.starts_with("/v1/accounts?pow=Ab-_9z."));
  EXPECT_EQ(calls[2].body, calls[1].body);
  // The query is pow=<seed>.<solution>, so the solution is whatever follows the seed and its dot.
  const std::string solution = calls[2].path.substr(std::string("/v1/accounts?pow=Ab-_9z.").size());
  // SHA-256 of the prefix, seed, mailbox and solution, one per line, must start with at least the
  // 8 zero bits the puzzle asked for.
  const Bytes digest = sha256("HalyxDM:signup-pow:v1\nAb-_9z\n" + account.identity.mailbox + "\n" + solution);
  EXPECT_GE(leadingZeroBits(digest.data()), 8);
  EXPECT_EQ(calls[3].path, "/v1/auth/challenge");
  EXPECT_EQ(calls[5].path, "/v1/x");
}

// After publishing, the client asks for a challenge once more; a second 404 is thrown instead of
// publishing again.
TEST_F(Login, ASecond404OnTheChallengeIsAnError) {
  relay.script([](const TunnelCall& call) {
    if (call.path == "/v1/auth/challenge") return TunnelAnswer{404, R"({"error":"unknown_device"})"};
    return TunnelAnswer{200, "{}"};
  });
  EXPECT_EQ(test::thrownMessage([this] { callX(); }), "Skyhold auth: unknown_device (HTTP 404)");
  EXPECT_EQ(paths(), (std::vector<std::string>{"/v1/auth/challenge", "/v1/accounts", "/v1/auth/challenge"}));
}

TEST_F(Login, ATokenIsReusedUntilAMinuteBeforeItsStatedExpiry) {
  struct Case {
    std::int64_t expiresIn;
    std::size_t logins;
  };
  // Tokens are kept with a one-minute margin. expires_in 60 is already too late to reuse and -5
  // has expired, so each call logs in (2 logins, 6 calls). With 3600 the token is kept (1 login, 4
  // calls).
  for (const Case& c : {Case{60, 2}, Case{3600, 1}, Case{-5, 2}}) {
    TempDir profile;
    Core client(clientConfig(profile.path(), {relay.url(), relay.signingKey(), pki.rootPem, socks.address()}));
    openAccount(client, account);
    relay.script(loginThen(ok, c.expiresIn));
    const std::size_t before = relay.calls().size();
    for (int i = 0; i < 2; ++i) EXPECT_EQ(relayCall(client, RelayKind::Duz, "GET", "/v1/x", std::nullopt).status, 200);
    // Each login adds two calls, challenge and token, to the two calls to /v1/x.
    EXPECT_EQ(relay.calls().size() - before, 2 + 2 * c.logins) << c.expiresIn;
  }
}

TEST_F(Login, LoginAnswersWithoutWhatTheyPromiseAreRefusedByName) {
  struct Case {
    std::string name;
    TunnelAnswer challenge;
    TunnelAnswer token;
    std::string expected;
  };
  // A valid challenge, so the cases after it reach the token step.
  const TunnelAnswer goodChallenge{200, R"({"nonce":"n"})"};
  // A nonce that is not text counts as no challenge. A token answer is accepted only with a text
  // token and a numeric expires_in. A refusal that is not JSON is named by its status alone.
  const std::vector<Case> cases = {
      {"challenge refused", {429, R"({"error":"rate_limited"})"}, {}, "Skyhold auth: rate_limited (HTTP 429)"},
      {"challenge without nonce", {200, R"({"nonce":7})"}, {}, "Skyhold auth: the relay sent no challenge"},
      {"bad signature", goodChallenge, {401, R"({"error":"bad_signature"})"}, "Skyhold auth: bad_signature (HTTP 401)"},
      {"token not JSON", goodChallenge, {500, "oops"}, "Skyhold auth: HTTP 500"},
      {"no expires_in", goodChallenge, {200, R"({"token":"t"})"}, "Skyhold auth: the relay sent no token"},
      {"expires_in as text", goodChallenge, {200, R"({"token":"t","expires_in":"60"})"},
       "Skyhold auth: the relay sent no token"},
      {"no token", goodChallenge, {200, R"({"expires_in":60})"}, "Skyhold auth: the relay sent no token"},
  };
  for (const Case& c : cases) {
    relay.script([&c](const TunnelCall& call) {
      if (call.path == "/v1/auth/challenge") return c.challenge;
      if (call.path == "/v1/auth/token") return c.token;
      return TunnelAnswer{200, "{}"};
    });
    const std::size_t before = relay.calls().size();
    EXPECT_EQ(test::thrownMessage([this] { callX(); }), c.expected) << c.name;
    // No case may reach /v1/x, because a failed login stops the call before it is sent.
    for (std::size_t i = before; i < relay.calls().size(); ++i) EXPECT_NE(relay.calls()[i].path, "/v1/x") << c.name;
  }
}

TEST_F(Login, AnAccountWithAVerificationDeviceNeedsItToLogIn) {
  TempDir profile;
  Core client(clientConfig(profile.path(), {relay.url(), relay.signingKey(), pki.rootPem, socks.address()}));
  AccountState guarded = newAccount("bob");
  // Setting verifierEd gives the account a verification device, which the login then needs.
  guarded.identity.verifierEd = ed25519Generate().publicKey;
  openAccount(client, guarded);
  relay.script(loginThen(ok));
  EXPECT_EQ(test::thrownMessage([&client] { relayCall(client, RelayKind::Duz, "GET", "/v1/x", std::nullopt); }),
            "insert verification device");
  // Only the challenge goes out; the client stops before the token request.
  EXPECT_EQ(paths(), std::vector<std::string>{"/v1/auth/challenge"});
}

TEST_F(Login, NothingIsSentForALockedAccount) {
  TempDir profile;
  // No account is opened on this Core, so it stays locked.
  Core locked(clientConfig(profile.path(), {relay.url(), relay.signingKey(), pki.rootPem, socks.address()}));
  EXPECT_EQ(test::thrownMessage([&locked] { relayCall(locked, RelayKind::Duz, "GET", "/v1/x", std::nullopt); }), "halyx is locked");
  EXPECT_EQ(test::thrownMessage([&locked] { publishAccount(locked, RelayKind::Duz); }), "halyx is locked");
  // Neither refused call reached the relay.
  EXPECT_TRUE(relay.calls().empty());
}

TEST_F(Login, LogoutWipesTheTokensSoTheNextSessionLogsInAgain) {
  relay.script(loginThen(ok));
  ASSERT_EQ(callX().status, 200);
  // Tokens are kept per relay, indexed by RelayKind; the reference shows that logout wipes the
  // entry in place.
  const RelayToken& token = core.relays().tokens[static_cast<std::size_t>(RelayKind::Duz)];
  EXPECT_EQ(std::string(token.value.begin(), token.value.end()), "tok-1");
  core.logout();
  EXPECT_TRUE(token.value.empty());
  EXPECT_EQ(token.expiresAt, 0);
  // Reopening the profile's file brings the account back without its token, so the next call logs
  // in again and gets tok-2 from the same relay.
  core.loadOpenedBody(core.halyxFile().open(""));
  ASSERT_EQ(callX().status, 200);
  EXPECT_EQ(relay.calls().back().token, "tok-2");
}

TEST_F(Login, AnonymousCallsCarryNoToken) {
  relay.script(loginThen(ok));
  ASSERT_EQ(callX().status, 200);
  // Anonymous calls take the token-free path even after a login has cached tok-1.
  ASSERT_EQ(anonymousRelayCall(core, RelayKind::Duz, "GET", "/v1/names/alice").status, 200);
  EXPECT_EQ(relay.calls().back().path, "/v1/names/alice");
  EXPECT_EQ(relay.calls().back().token, "");
  EXPECT_EQ(relay.calls().back().body, "");
}

TEST_F(Login, TheWireLogShowsEachLayerOfALoggedCall) {
  relay.script(loginThen([](const TunnelCall&) { return TunnelAnswer{200, R"({"stored":1})"}; }));
  // Only the first call is logged; the second passes recordWire false.
  ASSERT_EQ(callX(true, json{{"to", "bob"}}).status, 200);
  ASSERT_EQ(callX(false, json{{"to", "carol"}}).status, 200);
  const WireLog& log = core.relays().wireLog;
  // A logged call gives three entries, with the newest at index 0: sent (inner request), edge
  // (outer tunnel request) and received (inner answer).
  ASSERT_EQ(log.size(), 3u) << "only the logged call is recorded";
  EXPECT_EQ(log[2].stage, "sent");
  EXPECT_EQ(log[2].title, "POST /v1/x");
  EXPECT_EQ(log[2].detail, R"({"to":"bob"})");
  EXPECT_EQ(log[1].stage, "edge");
  EXPECT_EQ(log[1].title, "what Duz's proxy / any TLS interceptor sees");
  // The edge detail names only the outer POST /v1/tunnel and its sizes, with a request of 4132 B,
  // not the inner path.
  EXPECT_EQ(log[1].detail.rfind("POST /v1/tunnel  request 4132 B, response ", 0), 0u) << log[1].detail;
  EXPECT_EQ(log[0].stage, "received");
  EXPECT_EQ(log[0].title, "POST /v1/x");
  EXPECT_EQ(log[0].detail, R"({"stored":1})");
  for (const WireLogEntry& entry : log) {
    EXPECT_EQ(entry.relay, "Skyhold");
    EXPECT_GT(entry.time, 0);
  }

  // The outer answer is replaced with 47 bytes, which the client rejects as too short to be a
  // tunnel response.
  relay.editOuter([](const RecordedRequest& request, CannedResponse genuine) {
    if (request.target == "/v1/tunnel") return CannedResponse{200, std::string(47, 'x'), {}};
    return genuine;
  });
  EXPECT_EQ(callX(true).error, "tunnel response too short");
  // This call has no body and gets no inner answer, so only the edge entry is added.
  ASSERT_EQ(log.size(), 4u) << "a call without a body and without an answer shows only the edge";
  EXPECT_EQ(log[0].stage, "edge");
}

// One scripted answer to publication and the message publishAccount should throw for it.
struct PublishCase {
  std::string name;
  TunnelAnswer answer;
  std::string expected;  // empty: publication returns quietly
};

TEST_F(Login, RefusedPublicationsAreExplained) {
  // Among 409s, name_locked and any error starting with name_taken get user texts, and
  // stale_version returns quietly. A 429 reads as busy whatever its body. Other statuses, and
  // errors that are not text, fall back to the relay name, error and status.
  const std::vector<PublishCase> cases = {
      {"mailbox taken", {409, R"({"error":"mailbox_taken"})"}, "Skyhold publish: mailbox_taken (HTTP 409)"},
      {"name locked", {409, R"({"error":"name_locked"})"},
       "This account already has a username on the relay, and it cannot be changed."},
      {"name taken", {409, R"({"error":"name_taken"})"}, "That username is taken. Choose another."},
      {"name taken, longer text", {409, R"({"error":"name_taken_by_someone"})"},
       "That username is taken. Choose another."},
      {"stale version", {409, R"({"error":"stale_version"})"}, ""},
      {"another conflict", {409, R"({"error":"device_taken"})"}, "Skyhold publish: device_taken (HTTP 409)"},
      {"busy", {429, "not json"}, "The relay is busy. Wait a few minutes and try again."},
      {"name taken with 400", {400, R"({"error":"name_taken"})"}, "Skyhold publish: name_taken (HTTP 400)"},
      {"not JSON with 500", {500, "<html>"}, "Skyhold publish: HTTP 500"},
      {"error that is not text", {409, R"({"error":5})"}, "Skyhold publish: HTTP 409"},
  };
  for (const PublishCase& c : cases) {
    relay.script([&c](const TunnelCall&) { return c.answer; });
    const std::size_t alerts = core.state().alerts.size();
    EXPECT_EQ(test::thrownMessage([this] { publishAccount(core, RelayKind::Duz); }), c.expected) << c.name;
    // Only the mailbox_taken refusal also raises an alert.
    EXPECT_EQ(core.state().alerts.size(), alerts + (c.name == "mailbox taken" ? 1 : 0)) << c.name;
  }
  // The one alert raised is a danger warning of possible impersonation.
  const Alert alert = core.state().alerts.front();
  EXPECT_EQ(alert.level, "danger");
  EXPECT_EQ(alert.text,
            "Skyhold already has this mailbox registered to a different identity key. Someone may be impersonating "
            "you on that relay.");
  // Logging out and reopening the file shows the alert was stored with the account.
  core.logout();
  core.loadOpenedBody(core.halyxFile().open(""));
  EXPECT_EQ(core.state().alerts.front().text, alert.text) << "the alert was saved";
}

TEST_F(Login, OnlyWellFormedPuzzlesAreSolved) {
  // Seeds of up to 64 characters are accepted. A '+', a '/', a line feed, an empty seed or a
  // missing bits field are refused as bad. 29 bits, negative bits and 4294967297 (2^32 + 1) are
  // refused as unreasonable.
  const std::vector<PublishCase> cases = {
      {"seed of 64", {428, json{{"seed", std::string(64, 'a')}, {"bits", 1}}.dump()}, ""},
      {"seed of 65", {428, json{{"seed", std::string(65, 'a')}, {"bits", 1}}.dump()},
       "Skyhold sent a bad sign-up puzzle."},
      {"seed with +", {428, R"({"seed":"ab+c","bits":1})"}, "Skyhold sent a bad sign-up puzzle."},
      {"seed with /", {428, R"({"seed":"ab/c","bits":1})"}, "Skyhold sent a bad sign-up puzzle."},
      {"seed with a line feed", {428, "{\"seed\":\"ab\\nc\",\"bits\":1}"}, "Skyhold sent a bad sign-up puzzle."},
      {"empty seed", {428, R"({"seed":"","bits":1})"}, "Skyhold sent a bad sign-up puzzle."},
      {"no bits", {428, R"({"seed":"abc"})"}, "Skyhold sent a bad sign-up puzzle."},
      {"not JSON", {428, "puzzle"}, "Skyhold sent a bad sign-up puzzle."},
      {"29 bits", {428, R"({"seed":"abc","bits":29})"}, "The relay asked for an unreasonable sign-up puzzle."},
      {"negative bits", {428, R"({"seed":"abc","bits":-1})"}, "The relay asked for an unreasonable sign-up puzzle."},
      {"huge bits", {428, R"({"seed":"abc","bits":4294967297})"}, "The relay asked for an unreasonable sign-up puzzle."},
  };
  for (const PublishCase& c : cases) {
    relay.script([&c](const TunnelCall& call) {
      return call.path == "/v1/accounts" ? c.answer : TunnelAnswer{200, "{}"};
    });
    const std::size_t before = relay.calls().size();
    EXPECT_EQ(test::thrownMessage([this] { publishAccount(core, RelayKind::Duz); }), c.expected) << c.name;
    // A solved puzzle leads to a second publication call; a refused puzzle stops after the first
    // call.
    EXPECT_EQ(relay.calls().size() - before, c.expected.empty() ? 2u : 1u) << c.name;
  }
}

TEST_F(Login, APuzzleAnsweredWithARefusalIsExplained) {
  // The puzzle is solved, but the publication carrying the solution gets 429.
  relay.script([](const TunnelCall& call) {
    if (call.path == "/v1/accounts") return TunnelAnswer{428, R"({"seed":"abc","bits":2})"};
    return TunnelAnswer{429, R"({"error":"rate_limited"})"};
  });
  EXPECT_EQ(test::thrownMessage([this] { publishAccount(core, RelayKind::Duz); }),
            "The relay is busy. Wait a few minutes and try again.");
}

TEST(WireLog, CutsLongDetailsAndKeepsTheNewestHundred) {
  TempDir dir;
  Core core(clientConfig(dir.path() / "profile", {}));
  struct Case {
    std::size_t size;
    std::string expected;
  };
  // A detail of 4000 characters is kept whole, 4001 characters are cut to 4000 plus "...", and an
  // empty detail stays empty.
  for (const Case& c : {Case{4000, std::string(4000, 'd')}, Case{4001, std::string(4000, 'd') + "..."},
                        Case{0, ""}}) {
    logWire(core, RelayKind::Duz, "received", "GET /v1/x", std::string(c.size, 'd'));
    EXPECT_EQ(core.relays().wireLog.front().detail, c.expected) << c.size;
  }
  // 101 entries push out everything older; the newest, entry 100, is at the front and entry 0 is
  // gone.
  for (int i = 0; i < 101; ++i) logWire(core, RelayKind::Local, "sent", "entry " + std::to_string(i), "");
  const WireLog& log = core.relays().wireLog;
  ASSERT_EQ(log.size(), 100u);
  EXPECT_EQ(log.front().title, "entry 100");
  EXPECT_EQ(log.front().relay, "Local");
  EXPECT_EQ(log.back().title, "entry 1");
}

TEST(DescribeRelayError, NamesTheTransportErrorOrTheRelaysErrorWithItsStatus) {
  struct Case {
    HttpResponse response;
    std::string expected;
  };
  // A transport error wins even when there is a status. Otherwise a text error field is shown with
  // the status, even when that text is empty. A body that is not an object, or an error that is
  // not text, leaves only the status.
  const std::vector<Case> cases = {
      {{0, "", "Connection refused", ""}, "Connection refused"},
      {{502, R"({"error":"x"})", "proxy failed", ""}, "proxy failed"},
      {{409, R"({"error":"name_taken"})", "", ""}, "name_taken (HTTP 409)"},
      {{400, R"({"error":"","detail":"x"})", "", ""}, " (HTTP 400)"},
      {{500, "<html>", "", ""}, "HTTP 500"},
      {{404, R"(["error"])", "", ""}, "HTTP 404"},
      {{403, R"({"error":{"code":1}})", "", ""}, "HTTP 403"},
      {{200, "", "", ""}, "HTTP 200"},
  };
  for (const Case& c : cases) EXPECT_EQ(describeRelayError(c.response), c.expected) << c.response.body;
}

TEST(RelayStatus, TheSnapshotShowsEachRelayAsConfigured) {
  TempDir dir;
  ServiceSettings settings{"https://127.0.0.2:9", "c2lnbmVy", "", ""};
  AppConfig config = clientConfig(dir.path() / "profile", settings);
  // Setting pins marks Duz as pinned; Local is left unconfigured and shows as disabled.
  config.relay(RelayKind::Duz).pins = "sha256//AAAA";
  config.relay(RelayKind::Duz).torStatus = "Tor SOCKS 127.0.0.1:9050";
  Worker worker(config, "work");
  const auto snapshot = worker.currentSnapshot();
  const RelayStatus& duz = relayStatusOf(snapshot->relays, RelayKind::Duz);
  EXPECT_EQ(duz.url, "https://127.0.0.2:9");
  EXPECT_TRUE(duz.enabled);
  EXPECT_TRUE(duz.pinned);
  EXPECT_EQ(duz.signerKey, "c2lnbmVy");
  EXPECT_EQ(duz.torStatus, "Tor SOCKS 127.0.0.1:9050");
  const RelayStatus& local = relayStatusOf(snapshot->relays, RelayKind::Local);
  EXPECT_FALSE(local.enabled);
  EXPECT_FALSE(local.pinned);
  EXPECT_EQ(local.torStatus, "Tor is not running");
  EXPECT_TRUE(snapshot->wireLog.empty());

  // The job runs on the worker, so the snapshot is polled until the new entry shows.
  worker.postJob("", [](Core& core) { logWire(core, RelayKind::Duz, "sent", "GET /v1/x", "{}"); });
  ASSERT_TRUE(waitFor([&worker] { return !worker.currentSnapshot()->wireLog.empty(); }));
  EXPECT_EQ(worker.currentSnapshot()->wireLog.front().title, "GET /v1/x");
}

}  // namespace
}  // namespace halyx::test
