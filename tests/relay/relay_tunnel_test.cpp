// The client's tunnel against the scripted tunnel relay, for what a correct relay never does on
// purpose (answers cut short or altered, keys it forgets, odd key lists), and the mail store's
// tunnel against the real halyx-mail.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/crypto/dh.h"
#include "core/crypto/encoding.h"
#include "core/crypto/sign.h"
#include "core/relay/relay_keys.h"
#include "core/relay/relay_tunnel.h"
#include "core/state/alerts.h"
#include "support/client_core.h"
#include "support/net.h"
#include "support/scripted_relay.h"
#include "support/service_process.h"
#include "support/socks_proxy.h"
#include "support/temp_dir.h"
#include "support/tunnel_client.h"

namespace halyx::test {
namespace {

// The expected refusal for any answer long enough to be parsed whose authentication then fails;
// several altered-answer cases below share it, and only the 47-byte case gets a different text.
constexpr const char* kUnauthenticated = "tunnel response failed authentication (not from the pinned relay?)";

// The status the core keeps for the Duz relay; tests read its lastError and tunnelSummary after a
// call to see what the client recorded.
const RelayStatus& duzStatus(const Core& core) { return relayStatusOf(core.relays().statuses, RelayKind::Duz); }

// Counts only outer POSTs to /v1/tunnel and leaves out key fetches, so a retried call (two or more
// posts) can be told from a single one; adding the bool adds 1 for each match.
std::size_t tunnelPosts(const ScriptedTunnelRelay& relay) {
  std::size_t posts = 0;
  for (const RecordedRequest& request : relay.outerRequests()) posts += request.target == "/v1/tunnel";
  return posts;
}

// Each test gets a fresh temp directory, test PKI, SOCKS proxy, scripted relay and client core, so
// no cached key or relay status carries over from another test.
class ScriptedRelay : public ::testing::Test {
 protected:
  // Members are built in declaration order (dir, pki, socks, relay, core), which lets pki live
  // under dir, the relay use pki, and the core take the relay's URL, key, root and the proxy
  // address; reordering the fields would use them before they exist.
  ScriptedRelay()
      : pki(makeTestPki(dir.path() / "pki")),
        relay(pki),
        core(clientConfig(dir.path() / "profile", {relay.url(), relay.signingKey(), pki.rootPem, socks.address()})) {}

  // A tunnelled call with no token, by default GET /v1/messages, for tests that only care whether
  // the exchange gets through.
  HttpResponse call(const std::string& path = "/v1/messages", const std::string& body = "") {
    return tunnelRequest(core, RelayKind::Duz, "GET", path, body, "");
  }

  TempDir dir;
  TestPki pki;
  SocksProxy socks;
  ScriptedTunnelRelay relay;
  Core core;
};

TEST_F(ScriptedRelay, TheInnerCallArrivesAsSentAndItsAnswerComesBack) {
  // Every inner call is answered 201 with a body holding non-ASCII bytes, so status and bytes must
  // come back through the tunnel unchanged.
  relay.script([](const TunnelCall&) { return TunnelAnswer{201, "{\"ok\":\"\xC3\xBC\"}"}; });
  const HttpResponse response =
      tunnelRequest(core, RelayKind::Duz, "POST", "/v1/messages?x=1", "{\"a\":\"\xE2\x9C\x8C\"}", "secret-token");
  ASSERT_EQ(response.error, "");
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, "{\"ok\":\"\xC3\xBC\"}");
  // calls() holds the inner calls the relay decrypted; exactly one means the client sent the call
  // once, without a retry.
  ASSERT_EQ(relay.calls().size(), 1u);
  const TunnelCall sent = relay.calls()[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/v1/messages?x=1");
  EXPECT_EQ(sent.body, "{\"a\":\"\xE2\x9C\x8C\"}");
  EXPECT_EQ(sent.token, "secret-token");
  // The inner call carries its own millisecond timestamp, which must lie within one minute of the
  // test's clock.
  EXPECT_NEAR(static_cast<double>(sent.ts), static_cast<double>(nowMs()), 60000.0);
  // On the wire the outer request stays opaque: a binary content type, no authorization header,
  // and the token nowhere in the encrypted body.
  const RecordedRequest post = relay.outerRequests().back();
  EXPECT_EQ(post.headers.at("content-type"), "application/octet-stream");
  EXPECT_EQ(post.headers.count("authorization"), 0u) << "the token travels only inside the tunnel";
  EXPECT_EQ(post.body.find("secret-token"), std::string::npos);
}

// Calls whose plaintext is 4080 bytes fill the smallest class exactly; one byte more needs the
// next. The plaintext is the compact call with an empty pad; its length is measured the same way.
TEST_F(ScriptedRelay, CallsArePaddedToSizeClasses) {
  // Rebuilds the compact call the client encrypts, with keys b, m, p, pad, t and ts, so its size
  // with an empty body gives the fixed overhead of every call.
  const auto plaintextSize = [](const std::string& body) {
    const nlohmann::json call = {{"b", body}, {"m", "GET"}, {"p", "/v1/x"}, {"pad", ""}, {"t", ""}, {"ts", nowMs()}};
    return call.dump().size();
  };
  const std::size_t bare = plaintextSize("");
  struct Case {
    std::size_t plaintext;
    std::size_t body;
  };
  // The outer body is 4 + 32 bytes plus a class of 4096, 8192 or 16384: 4080 plus the 16-byte tag
  // fills 4096, giving 4132; 4081 spills into 8192, giving 8228; 8176 still fits 8192; 8177 needs
  // 16384.
  for (const Case& c : {Case{bare, 4 + 32 + 4096}, Case{4080, 4 + 32 + 4096}, Case{4081, 4 + 32 + 8192},
                        Case{8176, 4 + 32 + 8192}, Case{8177, 4 + 32 + 16384}}) {
    // The body is padded by plaintext minus bare, so the client's plaintext is exactly c.plaintext
    // bytes long.
    const std::string body(c.plaintext - bare, 'x');
    ASSERT_EQ(call("/v1/x", body).status, 200) << c.plaintext;
    EXPECT_EQ(relay.outerRequests().back().body.size(), c.body) << c.plaintext;
    // The answer, padded like a request: the 32-byte salt, then {"b":"{}","pad":...,"s":200}
    // filling the smallest class with its 16-byte tag, whatever the request's size.
    EXPECT_EQ(duzStatus(core).tunnelSummary,
              "POST /v1/tunnel  request " + std::to_string(c.body) + " B, response 4128 B (opaque)")
        << c.plaintext;
  }
}

// Rotating the key leaves the client's cached key unknown to the relay, so the second call posts,
// gets 409, fetches the key once more and posts again: two key fetches and three posts over both
// calls, and the cache then holds the new id.
TEST_F(ScriptedRelay, AForgottenKeyIsFetchedAgainOnceAndTheCallSentAgain) {
  ASSERT_EQ(call().status, 200);
  relay.rotateKey();
  const HttpResponse response = call();
  ASSERT_EQ(response.error, "");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(relay.keyFetches(), 2);
  EXPECT_EQ(tunnelPosts(relay), 3u);
  EXPECT_EQ(getRelayTunnelKey(core, RelayKind::Duz, false).id, relay.keyId());
}

TEST_F(ScriptedRelay, ASecond409GoesToTheCaller) {
  // Every tunnel post gets 409, so after one fresh key fetch and one more post the client stops
  // and hands the 409 and its body to the caller as an ordinary answer with an empty error: two
  // posts and two fetches, no loop.
  relay.editOuter([](const RecordedRequest& request, CannedResponse genuine) {
    if (request.target == "/v1/tunnel") return CannedResponse{409, "unknown key", {}};
    return genuine;
  });
  const HttpResponse response = call();
  EXPECT_EQ(response.error, "");
  EXPECT_EQ(response.status, 409);
  EXPECT_EQ(response.body, "unknown key");
  EXPECT_EQ(relay.keyFetches(), 2);
  EXPECT_EQ(tunnelPosts(relay), 2u);
}

TEST_F(ScriptedRelay, OuterFailuresComeBackUnchanged) {
  // A failure other than 409 is not retried: a single post, and the 503 and its body reach the
  // caller unchanged.
  relay.editOuter([](const RecordedRequest& request, CannedResponse genuine) {
    if (request.target == "/v1/tunnel") return CannedResponse{503, "{\"error\":\"maintenance\"}", {}};
    return genuine;
  });
  const HttpResponse response = call();
  EXPECT_EQ(response.error, "");
  EXPECT_EQ(response.status, 503);
  EXPECT_EQ(response.body, "{\"error\":\"maintenance\"}");
  EXPECT_EQ(tunnelPosts(relay), 1u);
}

TEST_F(ScriptedRelay, AnswersThatAreTooShortOrAlteredAreRefused) {
  struct Case {
    std::string name;
    std::function<void(std::string&)> alter;
    std::string expected;
  };
  // Each case alters the genuine encrypted answer. 47 bytes fails the length check while 48 bytes
  // passes it and fails authentication, so 48 is the shortest answer the client will try; flips in
  // salt, ciphertext or tag and a cut of one byte also fail authentication.
  const std::vector<Case> cases = {
      {"47 bytes", [](std::string& body) { body = std::string(47, '\x01'); }, "tunnel response too short"},
      {"48 bytes of noise", [](std::string& body) { body = std::string(48, '\x01'); }, kUnauthenticated},
      {"flipped salt byte", [](std::string& body) { body[3] ^= 0x01; }, kUnauthenticated},
      {"flipped ciphertext byte", [](std::string& body) { body[40] ^= 0x01; }, kUnauthenticated},
      {"flipped tag byte", [](std::string& body) { body.back() ^= 0x01; }, kUnauthenticated},
      {"cut by one byte", [](std::string& body) { body.pop_back(); }, kUnauthenticated},
  };
  for (const Case& c : cases) {
    // Each round replaces the previous edit; c is captured by reference, which holds because cases
    // outlives the loop.
    relay.editOuter([&c](const RecordedRequest& request, CannedResponse genuine) {
      if (request.target == "/v1/tunnel") c.alter(genuine.body);
      return genuine;
    });
    const HttpResponse response = call();
    // A refused answer gives status 0 and an empty body, and the same text is kept as the relay
    // status's lastError.
    EXPECT_EQ(response.status, 0) << c.name;
    EXPECT_EQ(response.body, "") << c.name;
    EXPECT_EQ(response.error, c.expected) << c.name;
    EXPECT_EQ(duzStatus(core).lastError, c.expected) << c.name;
  }
  // An empty edit restores genuine answers, and the next good exchange must clear the stored
  // error.
  relay.editOuter({});
  EXPECT_EQ(call().status, 200);
  EXPECT_EQ(duzStatus(core).lastError, "") << "the next good exchange clears it";
}

// Both keys get the same useUntil, so the client takes whichever is listed first. With the genuine
// key first one fetch suffices; with the decoy first the client encrypts to an id the relay does
// not hold, gets 409, fetches again, picks the decoy again, and the second 409 reaches the caller.
TEST_F(ScriptedRelay, OfKeysWithEqualUseUntilTheFirstIsUsed) {
  const RelayTunnelKey decoy{relay.keyId() + 100, x25519Generate().publicKey, nowMs() + 3600 * 1000};
  struct Case {
    bool decoyFirst;
    long status;
    int keyFetches;
  };
  // Each case uses a new profile and Core so no key is cached from the other case; fetches are
  // counted as a difference because the relay is shared.
  for (const Case& c : {Case{false, 200, 1}, Case{true, 409, 2}}) {
    TempDir profile;
    Core client(clientConfig(profile.path(), {relay.url(), relay.signingKey(), pki.rootPem, socks.address()}));
    const int fetchesBefore = relay.keyFetches();
    relay.editKeyList([&c, &decoy](RelayKeyList& list) {
      RelayTunnelKey genuine = list.keys.front();
      genuine.useUntil = decoy.useUntil;
      list.keys = c.decoyFirst ? std::vector<RelayTunnelKey>{decoy, genuine} : std::vector<RelayTunnelKey>{genuine, decoy};
    });
    EXPECT_EQ(tunnelRequest(client, RelayKind::Duz, "GET", "/v1/x", "", "").status, c.status) << c.decoyFirst;
    EXPECT_EQ(relay.keyFetches() - fetchesBefore, c.keyFetches) << c.decoyFirst;
  }
}

TEST_F(ScriptedRelay, TheKeyUsedLongestIsChosenEvenWhenListedLater) {
  relay.editKeyList([](RelayKeyList& list) {
    // The added key has an id the relay does not hold and ends one millisecond before the genuine
    // key; the client must pick the latest useUntil rather than the first listed, so the call
    // succeeds and the genuine id is cached.
    const RelayTunnelKey older{list.keys.front().id + 1, x25519Generate().publicKey, list.keys.front().useUntil - 1};
    list.keys.insert(list.keys.begin(), older);
  });
  EXPECT_EQ(call().status, 200);
  EXPECT_EQ(getRelayTunnelKey(core, RelayKind::Duz, false).id, relay.keyId());
}

TEST_F(ScriptedRelay, AKeyCloseToItsEndIsFetchedAgainBeforeUse) {
  struct Case {
    std::int64_t validFor;
    int keyFetches;
  };
  // Keys valid for an hour are fetched once for two calls, while keys ending in 59 seconds or
  // already a second past their end are fetched again before the second call, so the refetch
  // margin lies above 59 seconds; every call still returns 200.
  for (const Case& c : {Case{3600 * 1000, 1}, Case{59 * 1000, 2}, Case{-1000, 2}}) {
    TempDir profile;
    Core client(clientConfig(profile.path(), {relay.url(), relay.signingKey(), pki.rootPem, socks.address()}));
    relay.editKeyList([&c](RelayKeyList& list) { list.keys.front().useUntil = nowMs() + c.validFor; });
    const int fetchesBefore = relay.keyFetches();
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(tunnelRequest(client, RelayKind::Duz, "GET", "/v1/x", "", "").status, 200)
          << c.validFor << ": an expired key is still used";
    }
    EXPECT_EQ(relay.keyFetches() - fetchesBefore, c.keyFetches) << c.validFor;
  }
}

TEST_F(ScriptedRelay, KeyListsWithoutUsableKeysAreRefusedByName) {
  struct Case {
    std::string name;
    KeyListEdit edit;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no keys", [](RelayKeyList& list) { list.keys.clear(); }, "Skyhold: relay published no tunnel keys"},
      {"short key", [](RelayKeyList& list) { list.keys.front().publicKey.pop_back(); },
       "Skyhold: tunnel key is not 32 bytes"},
      {"host without the port", [](RelayKeyList& list) { list.host = "127.0.0.2"; },
       "Skyhold: relay key list is for 127.0.0.2, not " + relay.url().substr(8)},
  };
  for (const Case& c : cases) {
    relay.editKeyList(c.edit);
    const HttpResponse response = tunnelRequest(core, RelayKind::Duz, "GET", "/v1/x", "", "");
    EXPECT_EQ(response.error, c.expected) << c.name;
    EXPECT_EQ(duzStatus(core).lastError, c.expected) << c.name;
  }
  // Every refusal happens before the tunnel is used, so no case posts to /v1/tunnel.
  EXPECT_EQ(tunnelPosts(relay), 0u);
}

TEST_F(ScriptedRelay, AKeyListAnsweredWithAnErrorIsDescribed) {
  // When the key fetch itself fails, the caller's error joins the body's error field with the HTTP
  // status.
  relay.editOuter([](const RecordedRequest& request, CannedResponse genuine) {
    if (request.target == "/v1/relay-key") return CannedResponse{502, "{\"error\":\"upstream\"}", {}};
    return genuine;
  });
  EXPECT_EQ(call().error, "Skyhold relay key: upstream (HTTP 502)");
}

class RealMailStore : public ::testing::Test {
 protected:
  // A real mail store process listening on 127.0.0.3.
  RealMailStore() : mail(ServiceKind::Mail, dir.path() / "mail", {}, "127.0.0.3") {}

  // The working settings; each refusal case below changes a single field of a copy.
  ServiceSettings settings() const { return {mail.url(), mail.signingKey(), mail.pki().rootPem, socks.address()}; }

  // A fresh profile and Core for each call, so no mail key is cached between cases.
  HttpResponse callWith(const ServiceSettings& settings) {
    TempDir profile;
    Core core(clientConfig(profile.path(), {}, settings));
    // A code for an e-mail id nobody bound: the mail store's own answer, from inside its tunnel.
    return mailTunnelRequest(core, "POST", "/v1/email/verify",
                             R"({"email_id":")" + std::string(32, 'a') + R"(","code":"12345678"})");
  }

  TempDir dir;
  SocksProxy socks;
  ServiceProcess mail;
};

TEST_F(RealMailStore, CallsTravelThroughItsOwnTunnel) {
  const HttpResponse response = callWith(settings());
  ASSERT_EQ(response.error, "");
  // A 404 not_found from the mail store's handler shows the call went through its tunnel, and
  // tlsInfo must start with "TLSv1.3 ".
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, R"({"error":"not_found"})");
  EXPECT_EQ(response.tlsInfo.rfind("TLSv1.3 ", 0), 0u) << response.tlsInfo;
}

TEST_F(RealMailStore, RefusalsUseTheMailStoresOwnTexts) {
  // A second store started with a public authority that has no port, so the key list it signs
  // names a host that differs from the URL it is reached on.
  ServiceProcess portless(ServiceKind::Mail, dir.path() / "portless", {"--public-authority", "127.0.0.3"}, "127.0.0.3");
  struct Case {
    std::string name;
    ServiceSettings settings;
    std::string expected;
  };
  const auto with = [this](const std::function<void(ServiceSettings&)>& change) {
    ServiceSettings changed = settings();
    change(changed);
    return changed;
  };
  // A port taken from freeTcpPort gives a URL the client cannot reach; the error text for that
  // case varies, so only its "email store key: " prefix is checked.
  const std::string closedPort = std::to_string(freeTcpPort("127.0.0.3"));
  const std::vector<Case> cases = {
      {"not configured", with([](ServiceSettings& s) { s.url = ""; }), "email store is not configured"},
      {"cleartext", with([](ServiceSettings& s) { s.url = "http://127.0.0.3:1"; }),
       "email store key: The email store must be HTTPS through Tor"},
      {"unreachable", with([&closedPort](ServiceSettings& s) { s.url = "https://127.0.0.3:" + closedPort; }), ""},
      {"no pinned key", with([](ServiceSettings& s) { s.signingKey = ""; }),
       "pin the mail signing key in HALYX_MAIL_SIGNING_KEY (from the mail store log, not from the network)"},
      {"pinned key of 33 bytes", with([](ServiceSettings& s) { s.signingKey = base64Encode(Bytes(33, 1)); }),
       "mail signing key must be 32 bytes"},
      {"another pinned key", with([](ServiceSettings& s) { s.signingKey = base64Encode(ed25519Generate().publicKey); }),
       "email store key list signature invalid"},
      {"list for another host", {portless.url(), portless.signingKey(), portless.pki().rootPem, socks.address()},
       "email store key list is for a different host"},
  };
  for (const Case& c : cases) {
    const HttpResponse response = callWith(c.settings);
    EXPECT_EQ(response.status, 0) << c.name;
    // An empty expected text means only the prefix is compared.
    if (c.expected.empty()) {
      EXPECT_EQ(response.error.rfind("email store key: ", 0), 0u) << c.name << ": " << response.error;
    } else {
      EXPECT_EQ(response.error, c.expected) << c.name;
    }
  }
}

}  // namespace
}  // namespace halyx::test
