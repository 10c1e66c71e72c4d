// Sign-up, login and authenticated calls against the real halyx-relay (with an easy puzzle),
// reached over TLS 1.3 through the SOCKS stand-in, and the relay's publication conflicts as the
// user reads them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/relay/publish_account.h"
#include "core/relay/relay_call.h"
#include "core/relay/relay_error.h"
#include "support/client_core.h"
#include "support/sample_account.h"
#include "support/service_process.h"
#include "support/socks_proxy.h"
#include "support/temp_dir.h"
#include "support/thrown.h"
#include "support/tunnel_client.h"

namespace halyx::test {
namespace {

using nlohmann::json;

// Runs a real relay with a 6-bit sign-up puzzle; each client gets its own profile and Core.
class SignUp : public ::testing::Test {
 protected:
  SignUp() : relay(ServiceKind::Relay, dir.path() / "relay", {"--signup-bits", "6"}) {}

  // A Core of its own profile with `account` open.
  std::unique_ptr<Core> client(const AccountState& account) {
    // The profile folder is kept in profiles, so it stays on disk for as long as the fixture.
    profiles.push_back(std::make_unique<TempDir>());
    auto core = std::make_unique<Core>(clientConfig(
        profiles.back()->path(), {relay.url(), relay.signingKey(), relay.pki().rootPem, socks.address()}));
    openAccount(*core, account);
    return core;
  }

  TempDir dir;
  SocksProxy socks;
  ServiceProcess relay;
  std::vector<std::unique_ptr<TempDir>> profiles;
};

TEST_F(SignUp, AnUnknownAccountIsPublishedAndThenCallsAsItself) {
  const AccountState alice = newAccount("alice");
  const auto core = client(alice);
  // Before any sign-up, the name alice is free.
  const HttpResponse free = anonymousRelayCall(*core, RelayKind::Duz, "GET", "/v1/names/alice");
  ASSERT_TRUE(relaySucceeded(free)) << describeRelayError(free);
  EXPECT_EQ(json::parse(free.body).at("taken"), false);

  const std::int64_t before = nowMs();
  // The first authenticated call goes on to publish the account, log in and then read its own
  // list.
  const HttpResponse own = relayCall(*core, RelayKind::Duz, "GET", "/v1/accounts/" + alice.identity.mailbox, std::nullopt);
  ASSERT_TRUE(relaySucceeded(own)) << describeRelayError(own);
  EXPECT_EQ(json::parse(own.body).at("device_list"), json(alice.identity.myList));
  // Publication also claimed the name, so alice now reads as taken.
  EXPECT_EQ(json::parse(anonymousRelayCall(*core, RelayKind::Duz, "GET", "/v1/names/alice").body).at("taken"), true);

  // TLS 1.3, the 4132 B outer request, no error and a success after the start are all recorded in
  // the status.
  const RelayStatus& status = relayStatusOf(core->relays().statuses, RelayKind::Duz);
  EXPECT_EQ(status.tlsInfo.rfind("TLSv1.3 ", 0), 0u) << status.tlsInfo;
  EXPECT_EQ(status.tunnelSummary.rfind("POST /v1/tunnel  request 4132 B, response ", 0), 0u) << status.tunnelSummary;
  EXPECT_EQ(status.lastError, "");
  EXPECT_GE(status.lastSuccessAt, before);

  // The same read works without a login: a signed list is public to whoever knows the mailbox.
  const HttpResponse anonymous =
      anonymousRelayCall(*core, RelayKind::Duz, "GET", "/v1/accounts/" + alice.identity.mailbox);
  ASSERT_TRUE(relaySucceeded(anonymous)) << describeRelayError(anonymous);
  EXPECT_EQ(json::parse(anonymous.body).at("device_list"), json(alice.identity.myList));
}

TEST_F(SignUp, TheRelaysConflictsReachTheUserAsTheirTexts) {
  const AccountState alice = newAccount("alice");
  const auto aliceCore = client(alice);
  // Alice publishes first, which must throw nothing.
  ASSERT_EQ(test::thrownMessage([&aliceCore] { publishAccount(*aliceCore, RelayKind::Duz); }), "");

  AccountState impostor = newAccount("mallory");
  // Same mailbox with a different identity key: the relay refuses, and the client raises a danger
  // alert.
  impostor.identity.mailbox = alice.identity.mailbox;
  impostor.identity.myList = resignedDeviceList(impostor, 1, "mallory");
  const auto impostorCore = client(impostor);
  EXPECT_EQ(test::thrownMessage([&impostorCore] { publishAccount(*impostorCore, RelayKind::Duz); }),
            "Skyhold publish: mailbox_taken (HTTP 409)");
  EXPECT_EQ(impostorCore->state().alerts.front().level, "danger");

  // A second account choosing the name alice gets the name-taken text.
  const auto twinCore = client(newAccount("alice"));
  EXPECT_EQ(test::thrownMessage([&twinCore] { publishAccount(*twinCore, RelayKind::Duz); }),
            "That username is taken. Choose another.");

  AccountState renamed = alice;
  // Alice's own list re-signed under another name is refused, because the published name cannot
  // change.
  renamed.identity.myList = resignedDeviceList(alice, 2, "alice2");
  const auto renamedCore = client(renamed);
  EXPECT_EQ(test::thrownMessage([&renamedCore] { publishAccount(*renamedCore, RelayKind::Duz); }),
            "This account already has a username on the relay, and it cannot be changed.");

  AccountState newer = alice;
  // Re-signed with the same name, this list is accepted as newer; republishing the first list then
  // returns quietly.
  newer.identity.myList = resignedDeviceList(alice, 3, "alice");
  const auto newerCore = client(newer);
  ASSERT_EQ(test::thrownMessage([&newerCore] { publishAccount(*newerCore, RelayKind::Duz); }), "");
  EXPECT_EQ(test::thrownMessage([&aliceCore] { publishAccount(*aliceCore, RelayKind::Duz); }), "")
      << "an older list is left quietly where a newer one is held";
  // Reading through alice's first Core shows which list the relay kept.
  const HttpResponse held =
      relayCall(*aliceCore, RelayKind::Duz, "GET", "/v1/accounts/" + alice.identity.mailbox, std::nullopt);
  ASSERT_TRUE(relaySucceeded(held)) << describeRelayError(held);
  // The relay still holds the newer list.
  EXPECT_EQ(json::parse(held.body).at("device_list"), json(newer.identity.myList));
}

}  // namespace
}  // namespace halyx::test
