// A friend request's lookup against the scripted tunnel relay, for the directory answers a
// correct relay never gives: another username, a bad mailbox, a failure other than 404.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/core.h"
#include "support/client_core.h"
#include "support/pki.h"
#include "support/sample_account.h"
#include "support/scripted_relay.h"
#include "support/socks_proxy.h"
#include "support/temp_dir.h"
#include "support/thrown.h"

namespace halyx::test {
namespace {

// Gives each test a Core logged in as a new "alice" account whose relay calls go through the SOCKS
// proxy to a scripted relay signed by a throwaway PKI. Members are built in declaration order, so
// dir must come before pki, whose path it supplies, and pki before relay.
class FriendRequestLookup : public ::testing::Test {
 protected:
  FriendRequestLookup() : pki(makeTestPki(dir.path() / "pki")), relay(pki) {
    core = std::make_unique<Core>(
        clientConfig(dir.path() / "alice", {relay.url(), relay.signingKey(), pki.rootPem, socks.address()}));
    openAccount(*core, newAccount("alice"));
  }

  // The directory answers every lookup with `answer`.
  void directoryAnswers(TunnelAnswer answer) {
    relay.script(loginThen([answer](const TunnelCall& call) {
      // rfind with position 0 is a prefix test, so only paths starting with /v1/users/ get the
      // scripted answer and every other call gets 200 with an empty object.
      return call.path.rfind("/v1/users/", 0) == 0 ? answer : TunnelAnswer{200, "{}"};
    }));
  }

  TempDir dir;
  TestPki pki;
  SocksProxy socks;
  ScriptedTunnelRelay relay;
  std::unique_ptr<Core> core;
};

TEST_F(FriendRequestLookup, AnswersThatDoNotNameTheAskedAccountAreRefusedAndAddNoContact) {
  const std::string mailbox(32, 'b');
  struct Case {
    const char* name;
    TunnelAnswer answer;
    const char* error;
  };
  // A 200 answer is accepted only if it is JSON naming "bob" with a lower-case mailbox. Naming
  // another user, naming no user, an upper-case mailbox and plain text all give the same refusal.
  // The account's own mailbox gives "That's you.", 404 gives the not-found sentence, and any other
  // failure shows its error and status.
  const Case cases[] = {
      {"another user", {200, nlohmann::json{{"mailbox", mailbox}, {"user", "mallory"}}.dump()},
       "The relay did not return that username."},
      {"no user", {200, nlohmann::json{{"mailbox", mailbox}}.dump()}, "The relay did not return that username."},
      {"upper-case mailbox", {200, nlohmann::json{{"mailbox", std::string(32, 'B')}, {"user", "bob"}}.dump()},
       "The relay did not return that username."},
      {"not json", {200, "bob"}, "The relay did not return that username."},
      {"own mailbox", {200, nlohmann::json{{"mailbox", "__own__"}, {"user", "bob"}}.dump()}, "That's you."},
      {"unknown", {404, R"({"error":"not_found"})"}, "No account is named @bob. Each username belongs to one person."},
      {"failure", {503, R"({"error":"busy"})"}, "Lookup: busy (HTTP 503)"},
  };
  for (const Case& c : cases) {
    TunnelAnswer answer = c.answer;
    // The account's own mailbox is known only after openAccount, so the "__own__" marker is
    // swapped in here; 7 is the marker's length.
    const auto own = answer.body.find("__own__");
    if (own != std::string::npos) answer.body.replace(own, 7, core->state().identity.mailbox);
    directoryAnswers(answer);
    EXPECT_EQ(thrownMessage([&] { core->sendFriendRequest("bob"); }), c.error) << c.name;
  }
  // None of the seven lookups may leave a contact behind.
  EXPECT_TRUE(core->state().contacts.empty());
}

}  // namespace
}  // namespace halyx::test
