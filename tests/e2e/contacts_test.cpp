// The contact book against the real relay: friend requests by username, accepting, verifying and
// talking; blocks and closed request settings that the relay enforces without the sender noticing;
// reports that only the operator reads; and the refusals that need no relay at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/core.h"
#include "support/local_stack.h"
#include "support/people.h"
#include "support/process.h"
#include "support/thrown.h"

namespace halyx::test {
namespace {

using Texts = std::vector<std::string>;

TEST(ContactsEndToEnd, AFriendRequestByUsernameIsAcceptedVerifiedAndAnswered) {
  LocalStack stack;
  auto alice = signedUp(stack, "alice");
  auto bob = signedUp(stack, "bob");

  alice->sendFriendRequest("bob");
  // The request looks up bob's mailbox by username and stores it on the new contact.
  EXPECT_EQ(contactOf(*alice, "bob").mailbox, bob->state().identity.mailbox);
  EXPECT_EQ(alertCount(*alice, "Friend request sent to @bob."), 1);
  // A second request to an existing contact is refused.
  EXPECT_EQ(thrownMessage([&] { alice->sendFriendRequest("bob"); }), "You already have @bob.");

  // Bob's fetch turns the request into a contact marked as a request, whose only text is "Friend
  // request.".
  bob->fetchMessages(RelayKind::Duz);
  ASSERT_TRUE(contactOf(*bob, "alice").request);
  EXPECT_EQ(textsWith(*bob, "alice"), Texts{"Friend request."});
  bob->acceptRequest("alice");
  EXPECT_FALSE(contactOf(*bob, "alice").request);

  // Accepting is not enough to send: each side must mark the other verified.
  EXPECT_EQ(thrownMessage([&] { bob->sendMessage(RelayKind::Duz, "alice", "hi", false); }),
            "@alice is not verified. Compare safety numbers and mark them verified before sending.");
  bob->setVerified("alice", true);
  alice->setVerified("bob", true);
  bob->sendMessage(RelayKind::Duz, "alice", "welcome", false);
  alice->fetchMessages(RelayKind::Duz);
  alice->sendMessage(RelayKind::Duz, "bob", "thanks", false);
  bob->fetchMessages(RelayKind::Duz);
  // Both sides hold the same three texts in the same order, the request included.
  EXPECT_EQ(textsWith(*alice, "bob"), (Texts{"Friend request.", "welcome", "thanks"}));
  EXPECT_EQ(textsWith(*bob, "alice"), (Texts{"Friend request.", "welcome", "thanks"}));
}

TEST(ContactsEndToEnd, NamesAndPeopleThatCannotBeAskedAreRefusedWithTheirReason) {
  LocalStack stack;
  auto alice = signedUp(stack, "alice");
  struct Case {
    std::string name;
    std::string error;
  };
  // The first three break the name rule: two characters, 25 characters, an uppercase letter.
  const std::vector<Case> cases = {
      {"ab", "name must be 3-24 chars: a-z, 0-9, _"},
      {std::string(25, 'a'), "name must be 3-24 chars: a-z, 0-9, _"},
      {"Bob", "name must be 3-24 chars: a-z, 0-9, _"},
      {"alice", "That's you."},
      {"nobody", "No account is named @nobody. Each username belongs to one person."},
  };
  for (const Case& c : cases) EXPECT_EQ(thrownMessage([&] { alice->sendFriendRequest(c.name); }), c.error) << c.name;
  // None of the refused names added a contact.
  EXPECT_TRUE(alice->state().contacts.empty());
}

TEST(ContactsEndToEnd, ABlockedSendersMessagesNeverReachTheQueueWhileItsSendsSucceed) {
  LocalStack stack;
  auto bob = signedUp(stack, "bob");
  auto carol = signedUp(stack, "carol");
  makeFriends(*bob, *carol);

  // The relay enforces the block: carol's send raises no error and her own history keeps the text.
  bob->setBlocked("carol", true);
  EXPECT_EQ(thrownMessage([&] { carol->sendMessage(RelayKind::Duz, "bob", "let me in", false); }), "");
  EXPECT_EQ(textsWith(*carol, "bob"), Texts{"let me in"}) << "carol cannot tell";
  // Nothing from carol was queued for bob.
  EXPECT_EQ(queuedEnvelopes(*bob).size(), 0u);

  bob->setBlocked("carol", false);
  carol->sendMessage(RelayKind::Duz, "bob", "thank you", false);
  bob->fetchMessages(RelayKind::Duz);
  // After unblocking only the new message arrives; the blocked one is not delivered later.
  EXPECT_EQ(textsWith(*bob, "carol"), Texts{"thank you"});
}

TEST(ContactsEndToEnd, ClosedRequestsLetOnlyAllowedContactsAndAnswersToOwnRequestsThrough) {
  LocalStack stack;
  auto alice = signedUp(stack, "alice");
  auto bob = signedUp(stack, "bob");
  auto dave = signedUp(stack, "dave");
  auto erin = signedUp(stack, "erin");
  makeFriends(*alice, *bob);
  // With requests closed, the relay keeps messages only from allowed contacts.
  bob->setRequestsOpen(false);

  dave->sendFriendRequest("bob");  // dave's side succeeds as ever
  alice->sendMessage(RelayKind::Duz, "bob", "still me", false);
  // Dave's request was dropped, while alice's message was kept.
  EXPECT_EQ(queuedEnvelopes(*bob).size(), 1u) << "only alice's message was kept";

  // Bob asks erin himself while closed: her answer must get through.
  bob->sendFriendRequest("erin");
  erin->fetchMessages(RelayKind::Duz);
  erin->acceptRequest("bob");
  erin->setVerified("bob", true);
  erin->sendMessage(RelayKind::Duz, "bob", "hello bob", false);
  bob->fetchMessages(RelayKind::Duz);
  EXPECT_EQ(textsWith(*bob, "alice"), Texts{"still me"});
  // Erin's answer to bob's own request got through while his requests were closed.
  EXPECT_EQ(textsWith(*bob, "erin"), (Texts{"Friend request.", "hello bob"}));
  // Dave never became a contact; contactOf throws for an unknown name.
  EXPECT_THROW(contactOf(*bob, "dave"), std::runtime_error);
}

TEST(ContactsEndToEnd, AReportReachesTheOperatorListingOnceAndNothingElse) {
  LocalStack stack;
  auto alice = signedUp(stack, "alice");
  auto bob = signedUp(stack, "bob");
  befriend(*alice, *bob);

  alice->reportContact(RelayKind::Duz, "bob", "spam");
  alice->reportContact(RelayKind::Duz, "bob", "abuse");  // the same day: not kept again
  // Only the first report raised an alert, with its reason spam.
  EXPECT_EQ(alertCount(*alice, "Reported @bob (spam) to Skyhold. No message content was sent."), 1);
  // The relay rejects an unknown reason with HTTP 400, and the error text carries it.
  EXPECT_EQ(thrownMessage([&] { alice->reportContact(RelayKind::Duz, "bob", "boring"); }),
            "report: bad_reason (HTTP 400)");
  // Reporting someone who is not in the contact book is refused as an unknown contact.
  EXPECT_EQ(thrownMessage([&] { alice->reportContact(RelayKind::Duz, "carol", "spam"); }), "unknown contact");

  // The relay program, pointed at the stack's data directory, lists stored reports as one JSON
  // object per line.
  const ProcessResult listed = runProcess(
      {HALYX_RELAY_EXECUTABLE, "--data", stack.relay().dataDir().string(), "--list-reports"}, cleanEnvironment());
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  const nlohmann::json expected = {{"reason", "spam"},
                                   {"reported", bob->state().identity.mailbox},
                                   {"reporter", alice->state().identity.mailbox}};
  // Exactly one line: the second report and the two refusals stored nothing.
  ASSERT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 1) << listed.out;
  nlohmann::json line = nlohmann::json::parse(listed.out);
  // The time differs on every run, so it is removed; what remains is the reason and the two
  // mailboxes, with no message content.
  line.erase("time");
  EXPECT_EQ(line, expected);
}

TEST(ContactsEndToEnd, AnUnreachableLocalRelayLeavesTheBlockInForceOnTheHostedOne) {
  LocalStack stack;
  auto carol = signedUp(stack, "carol");
  // Signs bob up and discards that Core, so his profile exists and can be reopened with a changed
  // configuration.
  signedUp(stack, "bob").reset();
  // No setting enables the Local slot; a configuration made here does, with nothing listening.
  AppConfig config = stack.profile("bob");
  config.relay(RelayKind::Local).enabled = true;
  // Nothing listens at this address, so every call to the Local relay fails.
  config.relay(RelayKind::Local).url = "https://127.0.0.9:9";
  auto bob = std::make_unique<Core>(config);
  bob->unlock(pinFor("bob"), "bob");
  makeFriends(*bob, *carol);
  const auto warnings = [&] {
    return std::count_if(bob->state().alerts.begin(), bob->state().alerts.end(),
                         [](const Alert& alert) { return alert.level == "warn"; });
  };
  const auto warningsBefore = warnings();

  // Blocking raises no error even though the Local relay cannot be reached.
  EXPECT_EQ(thrownMessage([&] { bob->setBlocked("carol", true); }), "");
  // That failure shows up as exactly one extra warning alert.
  EXPECT_EQ(warnings(), warningsBefore + 1);
  EXPECT_TRUE(contactOf(*bob, "carol").blocked);
  carol->sendMessage(RelayKind::Duz, "bob", "blocked?", false);
  // The hosted relay drops carol's message, so the block took effect there.
  EXPECT_EQ(queuedEnvelopes(*bob).size(), 0u);
}

}  // namespace
}  // namespace halyx::test
