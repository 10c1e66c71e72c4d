// The client's key list and tunnel against the real halyx-relay, reached over TLS 1.3 through
// the SOCKS stand-in with the test PKI as in production: the list is trusted only under the
// pinned key and for the relay's own authority, and the relay status shows what happened.
#include <gtest/gtest.h>

#include "core/crypto/encoding.h"
#include "core/crypto/sign.h"
#include "core/http/url.h"
#include "core/relay/relay_http.h"
#include "core/relay/relay_keys.h"
#include "core/relay/relay_tunnel.h"
#include "support/client_core.h"
#include "support/net.h"
#include "support/service_process.h"
#include "support/socks_proxy.h"
#include "support/temp_dir.h"
#include "support/tunnel_client.h"

namespace halyx::test {
namespace {

// Status entry of the Duz relay among this core's relay statuses.
const RelayStatus& duzStatus(const Core& core) { return relayStatusOf(core.relays().statuses, RelayKind::Duz); }

// The refusal text of getRelayTunnelKey, or "" when it returned a key.
std::string keyRefusal(Core& core) {
  try {
    getRelayTunnelKey(core, RelayKind::Duz, false);
    return "";
  } catch (const std::runtime_error& error) {
    return error.what();
  }
}

// Starts a real relay process with a 4-bit sign-up puzzle. dir and socks are declared first, so
// they exist before the relay is built in dir.
class RealRelay : public ::testing::Test {
 protected:
  RealRelay() : relay(ServiceKind::Relay, dir.path() / "relay", {"--signup-bits", "4"}) {}

  // Settings shaped as in production: relay URL, its pinned signing key, the test PKI root and the
  // SOCKS address.
  ServiceSettings settings() const {
    return {relay.url(), relay.signingKey(), relay.pki().rootPem, socks.address()};
  }

  TempDir dir;
  SocksProxy socks;
  ServiceProcess relay;
};

TEST_F(RealRelay, KeyListVerifiesUnderThePinnedKeyOverTls13ThroughTheProxy) {
  Core core(clientConfig(dir.path() / "profile", settings()));
  const std::int64_t before = nowMs();
  const RelayTunnelKey key = getRelayTunnelKey(core, RelayKind::Duz, false);
  EXPECT_EQ(key.publicKey.size(), 32u);
  // The key must stay usable for more than a minute from now.
  EXPECT_GT(key.useUntil, before + 60000);
  const RelayStatus& status = duzStatus(core);
  EXPECT_EQ(status.signerKey, relay.signingKey());
  EXPECT_EQ(status.tlsInfo.rfind("TLSv1.3 ", 0), 0u) << status.tlsInfo;
  // Through SOCKS the relay name is left for Tor to resolve, and the status says so.
  EXPECT_EQ(status.torStatus, "Tor SOCKS " + socks.address() + " (Tor resolves the relay name)");
  EXPECT_EQ(status.lastError, "");
  EXPECT_GE(status.lastSuccessAt, before);

  // A second fetch returns the same key id and bytes.
  const RelayTunnelKey cached = getRelayTunnelKey(core, RelayKind::Duz, false);
  EXPECT_EQ(cached.id, key.id);
  EXPECT_EQ(cached.publicKey, key.publicKey);
}

TEST_F(RealRelay, TunnelCallIsAnsweredInsideTheTunnel) {
  Core core(clientConfig(dir.path() / "profile", settings()));
  // The inner GET reaches the relay's names endpoint; only the outer POST /v1/tunnel is visible on
  // the wire.
  const HttpResponse response = tunnelRequest(core, RelayKind::Duz, "GET", "/v1/names/nobody_here", "", "");
  ASSERT_EQ(response.error, "");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, R"({"taken":false})");
  EXPECT_EQ(response.tlsInfo.rfind("TLSv1.3 ", 0), 0u) << response.tlsInfo;
  const RelayStatus& status = duzStatus(core);
  EXPECT_EQ(status.tunnelSummary.rfind("POST /v1/tunnel  request 4132 B, response ", 0), 0u) << status.tunnelSummary;
  // The summary records the outer request's 4132 B and marks the response as opaque.
  EXPECT_TRUE(status.tunnelSummary.ends_with(" B (opaque)")) << status.tunnelSummary;
  EXPECT_GT(status.lastSuccessAt, 0);
}

TEST_F(RealRelay, KeyListsThatCannotBeTrustedAreRefusedByName) {
  struct Case {
    std::string name;
    std::string signingKey;
    std::string expected;
  };
  // A wrong but well-formed key fails the signature check. An empty key is refused for a relay
  // that is not loopback. A key that does not decode to 32 bytes, whether short or not base64,
  // fails with one message.
  const std::vector<Case> cases = {
      {"another pinned key", base64Encode(ed25519Generate().publicKey), "Skyhold: relay key list signature invalid"},
      {"no pinned key for a remote relay", "",
       "Skyhold: pin the relay signing key in HALYX_DUZ_RELAY_SIGNING_KEY (from the relay log, not from the "
       "network)"},
      {"pinned key of 31 bytes", base64Encode(Bytes(31, 7)), "relay signing key must be 32 bytes"},
      {"pinned key not base64", "not base64!", "relay signing key must be 32 bytes"},
  };
  for (const Case& c : cases) {
    ServiceSettings wrong = settings();
    wrong.signingKey = c.signingKey;
    TempDir profile;
    Core core(clientConfig(profile.path(), wrong));
    EXPECT_EQ(keyRefusal(core), c.expected) << c.name;
    // The tunnel refuses the same way, with status 0 and no answer, and records the error in the
    // relay status.
    const HttpResponse response = tunnelRequest(core, RelayKind::Duz, "GET", "/v1/names/alice", "", "");
    EXPECT_EQ(response.status, 0) << c.name;
    EXPECT_EQ(response.error, c.expected) << c.name;
    EXPECT_EQ(duzStatus(core).lastError, c.expected) << c.name;
    // signerKey still holds the configured value because no list was verified.
    EXPECT_EQ(duzStatus(core).signerKey, c.signingKey) << c.name << ": no list verified";
  }
}

TEST_F(RealRelay, AListForAnotherAuthorityIsRefused) {
  // The relay signs its list for its host alone while the client's URL names the port.
  ServiceProcess portless(ServiceKind::Relay, dir.path() / "portless", {"--public-authority", "127.0.0.2"});
  TempDir profile;
  Core core(clientConfig(profile.path(), {portless.url(), portless.signingKey(), portless.pki().rootPem,
                                          socks.address()}));
  // The refusal names the authority in the signed list and the one the client expected.
  EXPECT_EQ(keyRefusal(core), "Skyhold: relay key list is for 127.0.0.2, not " + portless.authority());
}

TEST(LoopbackRelay, WithoutAPinnedKeyTheRelaysOwnSignerIsUsed) {
  TempDir dir;
  ServiceProcess relay(ServiceKind::Relay, dir.path() / "relay", {}, "127.0.0.1");
  ASSERT_TRUE(isLoopbackUrl(relay.url()));
  Core core(clientConfig(dir.path() / "profile", {relay.url(), "", relay.pki().rootPem, ""}));
  const RelayTunnelKey key = getRelayTunnelKey(core, RelayKind::Duz, false);
  EXPECT_EQ(key.publicKey.size(), 32u);
  // Without a pin, the signer reported is the relay's own key.
  EXPECT_EQ(duzStatus(core).signerKey, relay.signingKey());
  EXPECT_EQ(tunnelRequest(core, RelayKind::Duz, "GET", "/v1/names/nobody_here", "", "").status, 200);
}

TEST(RelayHttp, RefusesBeforeAnyExchangeWhenTheEndpointCannotBeUsedSafely) {
  TempDir dir;
  // A SOCKS address on a port from freeTcpPort, for the cases where Tor cannot be reached.
  const std::string closedSocks = "127.0.0.1:" + std::to_string(freeTcpPort());
  struct Case {
    std::string name;
    std::string url;
    bool enabled;
    std::string socks;
    std::string expected;
    std::string torStatus;
  };
  // Disabled and URL-less relays refuse with one message and leave lastError empty. A scheme other
  // than https is refused, and so is HTTPS in upper case. An unreachable SOCKS port stops the call
  // instead of connecting directly.
  const std::vector<Case> cases = {
      {"disabled", "https://127.0.0.2:1", false, closedSocks, "Skyhold relay is disabled", "Tor is not running"},
      {"no URL", "", true, closedSocks, "Skyhold relay is disabled", "Tor is not running"},
      {"cleartext remote", "http://127.0.0.2:1", true, closedSocks, "Skyhold: the relay must be HTTPS through Tor",
       "Tor is not running"},
      {"upper-case scheme", "HTTPS://127.0.0.2:1", true, closedSocks, "Skyhold: the relay must be HTTPS through Tor",
       "Tor is not running"},
      {"no Tor", "https://127.0.0.2:1", true, closedSocks, "Tor did not start. Halyx DM will not connect directly.",
       "Tor is not running at " + closedSocks + " (HALYX_TOR_SOCKS)"},
  };
  for (const Case& c : cases) {
    TempDir profile;
    AppConfig config = clientConfig(profile.path(), {c.url, "", "", c.socks});
    config.relay(RelayKind::Duz).enabled = c.enabled;
    Core core(config);
    const HttpResponse response = relayHttp(core, RelayKind::Duz, "GET", "/v1/relay-key", "", "");
    EXPECT_EQ(response.status, 0) << c.name;
    EXPECT_EQ(response.error, c.expected) << c.name;
    const RelayStatus& status = duzStatus(core);
    // Only an enabled relay with a URL records the refusal as its last error.
    EXPECT_EQ(status.lastError, c.enabled && !c.url.empty() ? c.expected : "") << c.name;
    EXPECT_EQ(status.torStatus, c.torStatus) << c.name;
    // No case reaches an exchange, so nothing is ever marked as a success.
    EXPECT_EQ(status.lastSuccessAt, 0) << c.name;
  }
}

}  // namespace
}  // namespace halyx::test
