// Sign-up, unlock, PIN change and the relay's PIN check end to end: real halyx-relay processes
// over TLS 1.3 through the SOCKS stand-in, and real Argon2id (about half a second per PIN stretch,
// so the tests are few and each does several things).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/account/onboarding.h"
#include "core/account/pin_enrolment.h"
#include "core/crypto/encoding.h"
#include "core/crypto/random.h"
#include "core/crypto/sign.h"
#include "core/relay/relay_call.h"
#include "core/relay/relay_error.h"
#include "core/relay/relay_registration.h"
#include "core/wire/pin_records.h"
#include "core/worker.h"
#include "support/client_core.h"
#include "support/net.h"
#include "support/pki.h"
#include "support/sample_account.h"
#include "support/scripted_relay.h"
#include "support/service_process.h"
#include "support/socks_proxy.h"
#include "support/temp_dir.h"
#include "support/thrown.h"
#include "support/wait.h"

namespace halyx::test {
namespace {

using nlohmann::json;

SecretBytes pinOf(const std::string& text) { return SecretBytes(text.begin(), text.end()); }

class AccountOnRelay : public ::testing::Test {
 protected:
  AccountOnRelay() : relay(ServiceKind::Relay, dir.path() / "relay", {"--signup-bits", "6", "--pin-tries", "5"}) {}

  // The configuration of a new profile of its own that uses the relay.
  AppConfig profile() {
    profiles.push_back(std::make_unique<TempDir>());
    return clientConfig(profiles.back()->path(), {relay.url(), relay.signingKey(), relay.pki().rootPem, socks.address()});
  }

  TempDir dir;
  SocksProxy socks;
  ServiceProcess relay;
  std::vector<std::unique_ptr<TempDir>> profiles;
};

TEST_F(AccountOnRelay, SignUpLockAndUnlockWhileTheNameStaysTaken) {
  Core alice(profile());
  alice.createAccount("alice", "", pinOf("alice pin 1"), false);
  registerOnRelay(alice, RelayKind::Duz);
  EXPECT_TRUE(alice.isRegistered(RelayKind::Duz));
  alice.logout();
  EXPECT_FALSE(alice.isRegistered(RelayKind::Duz));
  EXPECT_EQ(test::thrownMessage([&] { alice.unlock(pinOf("alice pin 2"), "alice"); }), "wrong PIN");
  EXPECT_FALSE(alice.isUnlocked());
  alice.unlock(pinOf("alice pin 1"), "alice");
  EXPECT_TRUE(alice.isUnlocked());
  EXPECT_EQ(alice.state().identity.handle, "alice");

  Core other(profile());
  EXPECT_EQ(test::thrownMessage([&] { other.createAccount("alice", "", pinOf("other pin"), false); }),
            "That username is taken. Choose another.");
  EXPECT_FALSE(other.halyxFileExists());
  EXPECT_FALSE(other.isUnlocked());
}

// The relay checks the PIN the check was made from, also after the PIN of the file changed, and
// counts wrong tries.
TEST_F(AccountOnRelay, TheRelayChecksThePinFromAnotherComputer) {
  Core carol(profile());
  carol.createAccount("carol", "", pinOf("first pin"), false);
  registerOnRelay(carol, RelayKind::Duz);
  carol.setPin(pinOf("second pin"), false);

  Core elsewhere(profile());
  EXPECT_FALSE(elsewhere.halyxFileExists());
  const PinCheckResult result = elsewhere.checkPinOnRelay("carol", pinOf("first pin"));
  EXPECT_EQ(result.text,
            "The PIN matches @carol on the relay. The halyx key stays on the PC that created the account, so this PC "
            "cannot open old messages.");
  EXPECT_EQ(result.emailId, "");
  EXPECT_EQ(test::thrownMessage([&] { elsewhere.checkPinOnRelay("nobody", pinOf("first pin")); }),
            "That username has no PIN check on the relay yet. It was created before this check existed.");
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(test::thrownMessage([&] { elsewhere.checkPinOnRelay("carol", pinOf("second pin")); }), "That PIN does not match.")
        << i;
  }
  // The sixth wrong try in a row, and then even the right PIN, wait for the window to pass.
  EXPECT_EQ(test::thrownMessage([&] { elsewhere.checkPinOnRelay("carol", pinOf("second pin")); }),
            "Too many tries. Wait and try again.");
  EXPECT_EQ(test::thrownMessage([&] { elsewhere.checkPinOnRelay("carol", pinOf("first pin")); }),
            "Too many tries. Wait and try again.");
}

TEST_F(AccountOnRelay, ATokenStoresNoPinCheckForAnotherUsername) {
  Core bob(profile());
  AccountState account = newAccount("bob");
  account.identity.pinSalt = base64Encode(randomBytes(16));
  const std::string ownCheck = base64Encode(randomBytes(32));
  account.identity.pinCheck.assign(ownCheck.begin(), ownCheck.end());
  openAccount(bob, account);
  registerOnRelay(bob, RelayKind::Duz);
  const Identity& identity = bob.state().identity;
  const std::string salt = base64Encode(randomBytes(16));
  const std::string check = base64Encode(randomBytes(32));
  const auto post = [&](const std::string& user) {
    const Bytes sig = ed25519Sign(identity.dskPriv, pinRecordText(identity.mailbox, user, salt, check));
    return relayCall(bob, RelayKind::Duz, "POST", "/v1/pin",
                     json{{"mailbox", identity.mailbox}, {"user", user}, {"salt", salt}, {"verifier", check},
                          {"device", identity.deviceId}, {"sig", base64Encode(sig)}});
  };
  EXPECT_EQ(describeRelayError(post("alice")), "forbidden (HTTP 403)");
  EXPECT_EQ(post("bob").status, 200);
  EXPECT_EQ(post("bob").status, 409);

  // Enrolment: the account's own check replaces the one above, then the relay already holds it
  // (409); neither leaves an alert. A refused one becomes a warning, never an error.
  publishPinCheck(bob, RelayKind::Duz);
  publishPinCheck(bob, RelayKind::Duz);
  EXPECT_TRUE(bob.state().alerts.empty());
  bob.state().identity.handle = "alice";
  publishPinCheck(bob, RelayKind::Duz);
  ASSERT_EQ(bob.state().alerts.size(), 1u);
  EXPECT_EQ(bob.state().alerts.front().level, "warn");
  EXPECT_EQ(bob.state().alerts.front().text, "Skyhold PIN check: forbidden (HTTP 403)");
}

// The Worker registers a new account on the relay by itself, and stops using the relay at logout.
TEST_F(AccountOnRelay, TheWorkerRegistersANewAccountAndStopsAtLogout) {
  const AppConfig config = profile();
  Worker worker(config, "p");
  worker.postJob("Creating account", [](Core& core) {
    // No address: this relay has no mail store beside it to bind one at.
    SignUpRequest request{"dave", pinOf("dave pin 1"), "", false};
    createAccountJob(core, request);
  });
  ASSERT_TRUE(waitFor([&] { return worker.currentSnapshot()->unlocked; }, std::chrono::seconds(20)));
  EXPECT_EQ(worker.currentSnapshot()->notice, "");
  // The account reaches the relay within a poll or two, without any job asking for it.
  Core asker(profile());
  ASSERT_TRUE(waitFor(
      [&] {
        const HttpResponse name = anonymousRelayCall(asker, RelayKind::Duz, "GET", "/v1/names/dave");
        return relaySucceeded(name) && json::parse(name.body).at("taken") == true;
      },
      std::chrono::seconds(10)));

  worker.requestLogout();
  ASSERT_TRUE(waitFor([&] { return !worker.currentSnapshot()->unlocked && worker.currentSnapshot()->busy.empty(); }));
  const std::int64_t lastSuccess = relayStatusOf(worker.currentSnapshot()->relays, RelayKind::Duz).lastSuccessAt;
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const auto later = worker.currentSnapshot();
  EXPECT_FALSE(later->unlocked);
  EXPECT_EQ(relayStatusOf(later->relays, RelayKind::Duz).lastSuccessAt, lastSuccess);
}

TEST(AccountNameCheck, A404LetsSignUpGoOnAndATransportFailureStopsIt) {
  TempDir dir;
  const TestPki pki = makeTestPki(dir.path() / "pki");
  SocksProxy socks;
  ScriptedTunnelRelay scripted(pki);
  scripted.script([](const TunnelCall&) { return TunnelAnswer{404, "{\"error\":\"not_found\"}"}; });
  Core core(clientConfig(dir.path() / "a", {scripted.url(), scripted.signingKey(), pki.rootPem, socks.address()}));
  core.createAccount("erin", "", pinOf("erin pin 1"), false);
  EXPECT_TRUE(core.isUnlocked());
  EXPECT_EQ(core.state().alerts.front().text,
            "Account @erin created. The relay stores a PIN check next to this name. The halyx key stays on this PC.");
  ASSERT_FALSE(scripted.calls().empty());
  EXPECT_EQ(scripted.calls().front().path, "/v1/names/erin");

  const std::string nowhere = "https://127.0.0.2:" + std::to_string(freeTcpPort("127.0.0.2"));
  Core unreachable(clientConfig(dir.path() / "b", {nowhere, scripted.signingKey(), pki.rootPem, socks.address()}));
  const std::string expected = anonymousRelayCall(unreachable, RelayKind::Duz, "GET", "/v1/names/erin").error;
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(test::thrownMessage([&] { unreachable.createAccount("erin", "", pinOf("erin pin 1"), false); }), expected);
  EXPECT_FALSE(unreachable.halyxFileExists());
}

}  // namespace
}  // namespace halyx::test
