// relay_contacts_test.cpp: the username directory, block lists, request settings and reports,
// driven in-process on a real SQLite store: whose lists a token changes, what a delivery from a
// blocked or not allowed account becomes, malformed and oversized lists, and report rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crypto/encoding.h"
#include "in_process_relay.h"

namespace halyx::test {
namespace {

// The per-device lookup budget for the directory test. Alice uses two lookups, then three more in
// the loop, so her sixth lookup is the first to get 429.
constexpr int kLookupsPerMinute = 5;

// Keeps the first four policy values as given and lowers only userLookupsPerMinute, so the rate
// limit is reached within a few calls.
RelayPolicy contactsPolicy() {
  RelayPolicy policy{kAuthority, 2, 3600 * 1000, 1000};
  policy.userLookupsPerMinute = kLookupsPerMinute;
  return policy;
}

class RelayContacts : public InProcessRelay {
 protected:
  RelayContacts() : InProcessRelay(contactsPolicy()) {}
  // A null JSON body is sent as an empty string rather than the text "null", so GETs and the
  // bodiless PUT carry no body at all.
  TunnelAnswer call(const std::string& method, const std::string& path, const nlohmann::json& body,
                    const std::string& token) {
    return inner()(method, path, body.is_null() ? "" : body.dump(), token);
  }
  // Posts one blob from `token` to `to`'s first device; the unknown devices of the answer.
  nlohmann::json deliver(const std::string& token, const TestAccount& to) {
    // One 600-byte blob of ones, base64-encoded, addressed to device 0 of `to`.
    const nlohmann::json body = {{"messages", {{{"to", to.deviceId(0)}, {"blob", base64Encode(Bytes(600, 1))}}}}};
    const TunnelAnswer answer = call("POST", "/v1/messages", body, token);
    // A 200 is expected even when the relay drops the message, which is why dropped and delivered
    // cases can only be told apart through queued().
    EXPECT_EQ(answer.status, 200) << answer.body;
    return field(answer, "unknown_devices");
  }
  // Counts the entries of one GET page. The tests below show that reading a page leaves the
  // messages queued, so counts only grow.
  std::size_t queued(const std::string& token) {
    return field(call("GET", "/v1/messages", nullptr, token), "messages").size();
  }

  const TestAccount alice{"alice", 1};
  const TestAccount bob{"bob", 1};
  const TestAccount carol{"carol", 1};
};

// Carol's delivery is answered 200 with an empty unknown_devices list, exactly like a delivery
// that was kept, yet bob's queue stays at 0. Alice's delivery then raises it to 1. Blocking only
// filters deliveries addressed to the account that made the list.
TEST_F(RelayContacts, ABlockedAccountsDeliveryLooksStoredButNeverReachesTheQueue) {
  const std::string aliceToken = signUp(alice), bobToken = signUp(bob), carolToken = signUp(carol);
  ASSERT_EQ(call("PUT", "/v1/blocks", {{"mailboxes", {carol.mailbox}}}, bobToken).status, 200);

  EXPECT_EQ(deliver(carolToken, bob), nlohmann::json::array()) << "the sender cannot tell";
  EXPECT_EQ(queued(bobToken), 0u);
  EXPECT_EQ(deliver(aliceToken, bob), nlohmann::json::array());
  EXPECT_EQ(queued(bobToken), 1u);
  // Bob's list says nothing about who may write to carol.
  EXPECT_EQ(deliver(bobToken, carol), nlohmann::json::array());
  EXPECT_EQ(queued(carolToken), 1u);
}

// Alice is allowed, carol is not, and bob's own copy is kept, giving 2. After bob reopens with an
// empty allow list, carol's next delivery arrives, giving 3.
TEST_F(RelayContacts, ClosedRequestsKeepOnlyAllowedSendersAndOwnCopies) {
  const std::string aliceToken = signUp(alice), bobToken = signUp(bob), carolToken = signUp(carol);
  ASSERT_EQ(call("PUT", "/v1/requests", {{"open", false}, {"allow", {alice.mailbox}}}, bobToken).status, 200);
  deliver(aliceToken, bob);
  deliver(carolToken, bob);
  deliver(bobToken, bob);  // a copy from the account itself
  EXPECT_EQ(queued(bobToken), 2u);

  ASSERT_EQ(call("PUT", "/v1/requests", {{"open", true}, {"allow", nlohmann::json::array()}}, bobToken).status, 200);
  deliver(carolToken, bob);
  EXPECT_EQ(queued(bobToken), 3u);
}

// Bob blocks carol, then carol's token writes her own empty block list and open request settings.
// Her next delivery to bob is still dropped. The lists cannot be read back (405), and writing them
// without a token is refused (401).
TEST_F(RelayContacts, AnotherAccountsTokenChangesOnlyItsOwnListsAndNoneCanBeRead) {
  const std::string bobToken = signUp(bob), carolToken = signUp(carol);
  ASSERT_EQ(call("PUT", "/v1/blocks", {{"mailboxes", {carol.mailbox}}}, bobToken).status, 200);
  // Carol empties "her" block list: bob's stays as it was.
  ASSERT_EQ(call("PUT", "/v1/blocks", {{"mailboxes", nlohmann::json::array()}}, carolToken).status, 200);
  ASSERT_EQ(call("PUT", "/v1/requests", {{"open", true}, {"allow", nlohmann::json::array()}}, carolToken).status,
            200);
  deliver(carolToken, bob);
  EXPECT_EQ(queued(bobToken), 0u);
  for (const char* path : {"/v1/blocks", "/v1/requests"}) {
    EXPECT_EQ(call("GET", path, nullptr, carolToken).status, 405) << path;
    EXPECT_EQ(call("PUT", path, nullptr, "").status, 401) << path;
  }
}

TEST_F(RelayContacts, MalformedAndOversizedListsAreRefusedAndChangeNothing) {
  const std::string bobToken = signUp(bob), carolToken = signUp(carol);
  ASSERT_EQ(call("PUT", "/v1/blocks", {{"mailboxes", {carol.mailbox}}}, bobToken).status, 200);
  std::vector<std::string> tooMany;
  // Builds kMaxListedMailboxes + 1 entries, each i left-padded with zeros to 32 characters (i = 7
  // gives 31 zeros then "7"), one more than a list may hold.
  for (std::size_t i = 0; i <= kMaxListedMailboxes; ++i) {
    std::string mailbox = std::to_string(i);
    tooMany.push_back(std::string(32 - mailbox.size(), '0') + mailbox);
  }
  struct Case {
    const char* path;
    nlohmann::json body;
    int status;
  };
  // Each case expects 400 or 413. The 400 cases are an uppercase mailbox, a bare string instead of
  // an array, an unknown extra key, a non-boolean open, and a missing allow list. The 413 cases
  // are the over-long lists.
  const std::vector<Case> cases = {
      {"/v1/blocks", {{"mailboxes", {"ABCDEF0123456789ABCDEF0123456789"}}}, 400},
      {"/v1/blocks", {{"mailboxes", carol.mailbox}}, 400},
      {"/v1/blocks", {{"mailboxes", nlohmann::json::array()}, {"extra", 1}}, 400},
      {"/v1/blocks", {{"mailboxes", tooMany}}, 413},
      {"/v1/requests", {{"open", "no"}, {"allow", nlohmann::json::array()}}, 400},
      {"/v1/requests", {{"open", false}}, 400},
      {"/v1/requests", {{"open", false}, {"allow", tooMany}}, 413},
  };
  for (const Case& c : cases) {
    const TunnelAnswer answer = call("PUT", c.path, c.body, bobToken);
    // The dumped body is cut to 80 characters so the oversized lists do not flood the failure
    // message.
    EXPECT_EQ(answer.status, c.status) << c.path << " " << c.body.dump().substr(0, 80);
  }
  deliver(carolToken, bob);
  EXPECT_EQ(queued(bobToken), 0u) << "the block list is still the one that was accepted";
}

// Covers a found user with its mailbox and name, 404 for an unknown name, and 401 without a token.
// The 404 lookup also counts against alice's budget.
TEST_F(RelayContacts, TheDirectoryAnswersCurrentUsernamesAndIsRateLimitedPerDevice) {
  const std::string aliceToken = signUp(alice), bobToken = signUp(bob);
  const TunnelAnswer found = call("GET", "/v1/users/bob", nullptr, aliceToken);
  ASSERT_EQ(found.status, 200);
  EXPECT_EQ(field(found, "mailbox"), bob.mailbox);
  EXPECT_EQ(field(found, "user"), "bob");
  EXPECT_EQ(call("GET", "/v1/users/nobody", nullptr, aliceToken).status, 404);
  EXPECT_EQ(call("GET", "/v1/users/bob", nullptr, "").status, 401);
  for (int i = 2; i < kLookupsPerMinute; ++i) call("GET", "/v1/users/bob", nullptr, aliceToken);
  EXPECT_EQ(call("GET", "/v1/users/bob", nullptr, aliceToken).status, 429);
  EXPECT_EQ(call("GET", "/v1/users/alice", nullptr, bobToken).status, 200) << "bob's budget is his own";
  // Moving the test clock one minute ahead restores alice's budget.
  now += 60 * 1000;
  EXPECT_EQ(call("GET", "/v1/users/bob", nullptr, aliceToken).status, 200);
}

// The second report of the same pair ("other") is still answered 200, but the store keeps only the
// first one (spam). An unknown reason gives 400, an account that never signed up gives 404, and a
// missing token gives 401.
TEST_F(RelayContacts, ReportsNeedAKnownReasonAndAccountAndAreKeptOncePerDay) {
  const std::string aliceToken = signUp(alice);
  signUp(bob);
  const nlohmann::json spam = {{"mailbox", bob.mailbox}, {"reason", "spam"}};
  EXPECT_EQ(call("POST", "/v1/reports", spam, aliceToken).status, 200);
  EXPECT_EQ(call("POST", "/v1/reports", {{"mailbox", bob.mailbox}, {"reason", "other"}}, aliceToken).status, 200);
  EXPECT_EQ(call("POST", "/v1/reports", {{"mailbox", bob.mailbox}, {"reason", "rude"}}, aliceToken).status, 400);
  EXPECT_EQ(call("POST", "/v1/reports", {{"mailbox", carol.mailbox}, {"reason", "spam"}}, aliceToken).status, 404);
  EXPECT_EQ(call("POST", "/v1/reports", spam, "").status, 401);
  ASSERT_EQ(store.reports().size(), 1u);
  EXPECT_EQ(store.reports()[0].reporter, alice.mailbox);
  EXPECT_EQ(store.reports()[0].reported, bob.mailbox);
  EXPECT_EQ(store.reports()[0].reason, "spam");

  // After 24 hours and 1 ms, alice logs in again for a fresh token, and the same spam report is
  // stored a second time.
  now += 24LL * 3600 * 1000 + 1;
  const std::string nextDayToken = tokenOf(requestToken(inner(), kAuthority, alice, 0));
  EXPECT_EQ(call("POST", "/v1/reports", spam, nextDayToken).status, 200);
  EXPECT_EQ(store.reports().size(), 2u);
}

}  // namespace
}  // namespace halyx::test
