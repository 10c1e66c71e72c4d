// The messaging screens as a person meets them, drawn headless from made-up Snapshots: the
// Friends pane, the open conversation with its banner, list and composer, and the Safety page.
// Jobs are recorded by label instead of run.
#include "ui/app.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "support/ui_window.h"
#include "ui/widgets.h"

namespace halyx {
namespace {

using ChatWindow = test::UiWindow;

// The contact has one device with a 32-character hex id and prekey id 7, at device list version 3.
// These are the values the Safety page test expects to see formatted.
Contact contactNamed(const std::string& handle, bool verified) {
  Contact contact;
  contact.handle = handle;
  contact.verified = verified;
  contact.version = 3;
  contact.devices = {ContactDevice{"0123456789abcdef0123456789abcdef", Bytes(32, 4), "Laptop",
                                   DevicePrekey{Bytes(32, 5), 7, 0}}};
  return contact;
}

// "me", unlocked, with the given contacts.
Snapshot withContacts(std::vector<Contact> contacts) {
  Snapshot snapshot;
  snapshot.fileExists = true;
  snapshot.unlocked = true;
  snapshot.state.tos = 1;
  snapshot.state.identity.handle = "me";
  snapshot.state.contacts = std::move(contacts);
  return snapshot;
}

// Milliseconds since the epoch of a local date and time.
std::int64_t localMillis(int year, int month, int day, int hour, int minute) {
  // Setting tm_isdst to -1 lets mktime work out whether daylight saving applies on that date.
  // mktime returns seconds, so the result is scaled to milliseconds.
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&local)) * 1000;
}

StoredMessage received(const std::string& body, std::int64_t ts) {
  // The id joins the timestamp and the body, so two messages differing in either get distinct ids.
  return StoredMessage{"id-" + std::to_string(ts) + body, ts, false, body, "Skyhold", "dev"};
}

// One frame draws the friends list so the handle can be clicked. Two more frames let the opened
// conversation draw. An ASSERT here only leaves this helper; the calling test goes on with the
// failure recorded.
void openConversation(ChatWindow& w, const std::string& handle) {
  w.ui.frames();
  ASSERT_TRUE(w.ui.clickText(handle));
  w.ui.frames(2);
}

TEST(FriendsPane, FiltersWithoutCaringForCase) {
  ChatWindow w;
  w.snapshot = withContacts({contactNamed("alice", true), contactNamed("bob", true)});
  w.ui.frames();
  ASSERT_TRUE(w.ui.clickText("Find a conversation"));
  // The typed "ALI" must match the lower-case handle of the first contact and hide the other.
  w.ui.type("ALI");
  w.ui.frames(2);
  EXPECT_TRUE(w.ui.find("alice"));
  EXPECT_FALSE(w.ui.find("bob"));
}

TEST(FriendsPane, SendsAFriendRequestInLowerCaseOnlyForAValidName) {
  struct Case {
    std::string typed;
    bool posts;
  };
  // "ab" must post nothing, while "CaRoL" posts one job and opens the existing lower-case contact.
  // The Username hint is drawn only when the field is empty. It therefore counts 1 after a post
  // and 0 when the rejected text stays in the field.
  for (const Case& c : {Case{"ab", false}, Case{"CaRoL", true}}) {
    SCOPED_TRACE(c.typed);
    ChatWindow w;
    w.snapshot = withContacts({contactNamed("carol", false)});
    w.ui.frames();
    ASSERT_TRUE(w.ui.clickText("Username"));
    w.ui.type(c.typed);
    w.ui.frames();
    ASSERT_TRUE(w.ui.clickText("Send friend request"));
    w.ui.frames(2);
    // w.posted holds the labels of the jobs the window recorded, in order.
    EXPECT_EQ(w.posted, c.posts ? std::vector<std::string>{"Sending friend request"} : std::vector<std::string>{});
    // The request opens the conversation with the lower-cased name.
    EXPECT_EQ(w.ui.count("Compare these digits in both windows."), c.posts ? 1 : 0);
    EXPECT_EQ(w.ui.count("Username"), c.posts ? 1 : 0) << "the name field is emptied once posted";
  }
}

TEST(FriendsPane, SaysWhenStrangersCannotWrite) {
  ChatWindow w;
  w.snapshot = withContacts({});
  w.ui.frames();
  // With the Snapshot's default requestsOpen the notice is absent. Turning requestsOpen off shows
  // the notice on the next frame.
  EXPECT_FALSE(w.ui.find("New usernames cannot message you."));
  w.snapshot.state.requestsOpen = false;
  w.ui.frames();
  EXPECT_TRUE(w.ui.find("New usernames cannot message you."));
}

// There is one contact per subtitle, and each text must appear exactly once. That count shows a
// changed key wins over being verified, and being blocked wins over a pending request. Once a
// conversation exists, its newest message replaces "Verified", with its line break drawn as a
// space.
TEST(FriendsPane, SubtitleFollowsTheContactAndItsNewestMessage) {
  Contact changed = contactNamed("carol", true);
  changed.keyChanged = true;
  Contact blocked = contactNamed("dave", true);
  blocked.blocked = true;
  blocked.request = true;
  Contact request = contactNamed("erin", false);
  request.request = true;
  ChatWindow w;
  w.snapshot = withContacts({contactNamed("alice", true), contactNamed("bob", false), changed, blocked, request});
  w.ui.frames();
  for (const char* subtitle : {"Verified", "Not verified yet", "Safety number changed", "Blocked", "Message request"}) {
    EXPECT_EQ(w.ui.count(subtitle), 1) << subtitle;
  }
  w.snapshot.state.conversations["alice"] = Conversation::fromMessages({received("see you\nat noon", 1700000000000)});
  w.ui.frames();
  EXPECT_FALSE(w.ui.find("Verified"));
  EXPECT_TRUE(w.ui.find("see you at noon"));
}

TEST(ChatPage, InvitesAFriendRequestWhileNoConversationIsOpen) {
  ChatWindow w;
  w.snapshot = withContacts({contactNamed("alice", true)});
  w.ui.frames();
  EXPECT_TRUE(w.ui.find("Send a friend request by username."));
}

TEST(ChatPage, GroupsMessagesWithinFiveMinutesAndStartsANewDayAfterMidnight) {
  struct Case {
    const char* name;
    std::int64_t first, second;
    int headers, dates;
  };
  const std::int64_t noon = localMillis(2026, 3, 14, 12, 0);
  // Messages 4 minutes apart share one header and 6 minutes apart get two. Messages crossing local
  // midnight get two headers and two date lines.
  for (const Case& c : {Case{"4 minutes", noon, noon + 4 * 60000, 1, 1},
                        Case{"6 minutes", noon, noon + 6 * 60000, 2, 1},
                        Case{"midnight", localMillis(2026, 3, 14, 23, 58), localMillis(2026, 3, 15, 0, 1), 2, 2}}) {
    SCOPED_TRACE(c.name);
    ChatWindow w;
    w.snapshot = withContacts({contactNamed("alice", true)});
    w.snapshot.state.conversations["alice"] =
        Conversation::fromMessages({received("first", c.first), received("second", c.second)});
    openConversation(w, "alice");
    // Headers are found by their formatted time, and date separators by their long date.
    const bool secondHeader = w.ui.find(formatLocalTime(c.second, "%m/%d/%y, %I:%M %p")).has_value();
    EXPECT_TRUE(w.ui.find(formatLocalTime(c.first, "%m/%d/%y, %I:%M %p")));
    EXPECT_EQ(1 + (secondHeader ? 1 : 0), c.headers);
    const std::string firstDate = formatLocalTime(c.first, "%B %d, %Y");
    const std::string secondDate = formatLocalTime(c.second, "%B %d, %Y");
    EXPECT_EQ(w.ui.count(firstDate), 1);
    // When both messages fall on the same day, the second date is not counted again, so a single
    // separator gives 1.
    EXPECT_EQ(1 + (secondDate != firstDate ? w.ui.count(secondDate) : 0), c.dates);
  }
}

TEST(ChatPage, ComposerHintSaysWhyItIsClosedInOrder) {
  struct Case {
    const char* name;
    bool verified, request, blocked, keyChanged;
    std::string hint;
  };
  // Each case turns on one reason the composer is closed, or none. The placeholder hint must then
  // name that reason.
  for (const Case& c : {Case{"open", true, false, false, false, "Message @alice"},
                        Case{"request first", false, true, false, false, "Accept the request first"},
                        Case{"unverified", false, false, false, false, "Mark verified above, then type"},
                        Case{"blocked", true, false, true, false, "Blocked"},
                        Case{"changed key", true, false, false, true, "Safety number changed"}}) {
    SCOPED_TRACE(c.name);
    Contact alice = contactNamed("alice", c.verified);
    alice.request = c.request;
    alice.blocked = c.blocked;
    alice.keyChanged = c.keyChanged;
    ChatWindow w;
    w.snapshot = withContacts({alice});
    openConversation(w, "alice");
    EXPECT_TRUE(w.ui.find(c.hint));
  }
}

TEST(ChatPage, EnterSendsTheTextOnceAndEmptiesTheComposer) {
  ChatWindow w;
  w.snapshot = withContacts({contactNamed("alice", true)});
  openConversation(w, "alice");
  ASSERT_TRUE(w.ui.clickText("Message @alice"));
  w.ui.type("hello there");
  w.ui.frames();
  // Enter records one "Sending" job and clears the field. A second Enter on the empty composer
  // must record nothing more.
  w.ui.pressKey(ImGuiKey_Enter);
  w.ui.frames(2);
  EXPECT_EQ(w.posted, std::vector<std::string>{"Sending"});
  EXPECT_FALSE(w.ui.find("hello there"));
  w.ui.pressKey(ImGuiKey_Enter);
  w.ui.frames(2);
  EXPECT_EQ(w.posted.size(), 1u) << "an empty composer sends nothing";
}

TEST(ChatPage, ClosedComposerTakesNoText) {
  ChatWindow w;
  w.snapshot = withContacts({contactNamed("alice", false)});
  openConversation(w, "alice");
  // With an unverified contact, focusing the composer, typing and pressing Enter must record no
  // job.
  ASSERT_TRUE(w.ui.clickText("Mark verified above, then type"));
  w.ui.type("hello");
  w.ui.pressKey(ImGuiKey_Enter);
  w.ui.frames(2);
  EXPECT_EQ(w.posted, std::vector<std::string>{});
}

TEST(ChatPage, BannerWalksARequestToVerified) {
  Contact alice = contactNamed("alice", false);
  alice.request = true;
  ChatWindow w;
  w.snapshot = withContacts({alice});
  w.snapshot.safetyNumbers["alice"] = "12345 67890";
  // busy is set so that the buttons below are checked while a job runs.
  w.snapshot.busy = "Refreshing";
  openConversation(w, "alice");
  EXPECT_TRUE(w.ui.find("Message request. Accept keeps them. Decline blocks them."));
  // Accept and Decline both post at once even though busy is set.
  ASSERT_TRUE(w.ui.clickText("Accept"));
  ASSERT_TRUE(w.ui.clickText("Decline"));
  EXPECT_EQ(w.posted, (std::vector<std::string>{"Accepting request", "Declining request"}))
      << "these two queue behind a running job";

  w.posted.clear();
  // The snapshot is edited in place, and the next frame reads the new state.
  w.snapshot.state.contacts[0].request = false;
  w.ui.frames();
  EXPECT_TRUE(w.ui.find("Compare these digits in both windows. If they match, the message box unlocks."));
  EXPECT_TRUE(w.ui.find("12345 67890"));
  // While busy is set, this click records nothing. The same click after busy is cleared records
  // "Saving".
  ASSERT_TRUE(w.ui.clickText("Mark as verified"));
  EXPECT_TRUE(w.posted.empty()) << "it waits for the running job";
  w.snapshot.busy.clear();
  ASSERT_TRUE(w.ui.clickText("Mark as verified"));
  EXPECT_EQ(w.posted, std::vector<std::string>{"Saving"});

  // Once verified with a changed key, the banner switches to the paused text and the verify button
  // disappears.
  w.snapshot.state.contacts[0].verified = true;
  w.snapshot.state.contacts[0].keyChanged = true;
  w.ui.frames();
  EXPECT_TRUE(w.ui.find("Safety number changed. Messages are paused."));
  EXPECT_FALSE(w.ui.find("Mark as verified"));
}

TEST(ChatPage, QueuedMessagesShowUntilSentAndAFailedOneCanBeDiscarded) {
  ChatWindow w;
  w.snapshot = withContacts({contactNamed("alice", true)});
  // Two items are for the open contact and one is for another handle. Only the second item carries
  // an error text.
  w.snapshot.state.outbox = {OutboxItem{RelayKind::Duz, "alice", "on its way", "m1", 1, ""},
                             OutboxItem{RelayKind::Duz, "alice", "stuck", "m2", 2, "relay unreachable"},
                             OutboxItem{RelayKind::Duz, "bob", "for bob", "m3", 3, ""}};
  openConversation(w, "alice");
  EXPECT_TRUE(w.ui.find("on its way"));
  EXPECT_TRUE(w.ui.find("stuck"));
  EXPECT_FALSE(w.ui.find("for bob"));
  // Both of the open contact's items are marked not sent, but only the failed one shows its error
  // and a Discard button.
  EXPECT_EQ(w.ui.count("not sent yet"), 2);
  EXPECT_TRUE(w.ui.find("Not sent: relay unreachable"));
  EXPECT_EQ(w.ui.count("Discard"), 1) << "only the failed one offers it";
  ASSERT_TRUE(w.ui.clickText("Discard"));
  EXPECT_EQ(w.posted, std::vector<std::string>{"Discarding"});
}

TEST(ChatPage, DrawsOnlyTheMessagesInViewAndStartsAtTheNewest) {
  std::vector<StoredMessage> messages;
  const std::int64_t start = localMillis(2026, 3, 14, 12, 0);
  // These are 100,000 messages, one second apart.
  for (int i = 0; i < 100000; ++i) messages.push_back(received("message " + std::to_string(i), start + i * 1000));
  ChatWindow w;
  w.snapshot = withContacts({contactNamed("alice", true)});
  w.snapshot.state.conversations["alice"] = Conversation::fromMessages(std::move(messages));
  openConversation(w, "alice");
  // The view opens at the newest message, not the first, and draws fewer than 100 bodies. The list
  // draws only the band in view rather than every message.
  EXPECT_TRUE(w.ui.find("message 99999"));
  EXPECT_FALSE(w.ui.find("message 0"));
  EXPECT_LT(w.ui.count("message "), 100) << "only a screenful is drawn";
}

TEST(SafetyPage, ShowsAChangedKeyAndItsAcceptButton) {
  Contact alice = contactNamed("alice", true);
  alice.keyChanged = true;
  alice.pendingRelay = "Skyhold";
  ChatWindow w;
  w.snapshot = withContacts({alice});
  w.snapshot.safetyNumbers["alice"] = "11111 22222";
  openConversation(w, "alice");
  ASSERT_TRUE(w.ui.clickText("Safety"));
  w.ui.frames();
  // The changed-key view names the relay that reported it, shows the safety number and hides Clear
  // verification. The device id is shown in groups of four hex digits with its prekey id, along
  // with the device list version.
  EXPECT_TRUE(w.ui.find("Identity key CHANGED (reported via Skyhold)."));
  EXPECT_TRUE(w.ui.find("11111 22222"));
  EXPECT_FALSE(w.ui.find("Clear verification"));
  EXPECT_TRUE(w.ui.find("0123 4567 89ab cdef 0123 4567 89ab cdef  prekey: #7"));
  EXPECT_TRUE(w.ui.find("Device list version 3"));
  ASSERT_TRUE(w.ui.clickText("Accept new key (marks unverified)"));
  EXPECT_EQ(w.posted, std::vector<std::string>{"Accepting key"});
}

TEST(SafetyPage, PostsVerificationBlockingAndReports) {
  struct Case {
    bool verified, blocked;
    const char* button;
    const char* label;
  };
  // Each row gives a starting contact state, the button to click and the one job label it must
  // record. A fresh window per row keeps posted to that single click.
  for (const Case& c : {Case{true, false, "Clear verification", "Saving"},
                        Case{false, false, "Mark as verified", "Saving"}, Case{true, false, "Block", "Blocking"},
                        Case{true, true, "Unblock", "Unblocking"}, Case{true, false, "Re-fetch keys", "Refreshing"},
                        Case{true, false, "Report to Skyhold relay", "Reporting"}}) {
    SCOPED_TRACE(c.button);
    Contact alice = contactNamed("alice", c.verified);
    alice.blocked = c.blocked;
    ChatWindow w;
    w.snapshot = withContacts({alice});
    openConversation(w, "alice");
    ASSERT_TRUE(w.ui.clickText("Safety"));
    w.ui.frames();
    ASSERT_TRUE(w.ui.clickText(c.button));
    EXPECT_EQ(w.posted, std::vector<std::string>{c.label});
  }
}

// Opening Safety with no conversation selected draws a prompt instead of contact details.
TEST(SafetyPage, AsksForAContactWhenNoneIsOpen) {
  ChatWindow w;
  w.snapshot = withContacts({contactNamed("alice", true)});
  w.ui.frames();
  ASSERT_TRUE(w.ui.clickText("Safety"));
  w.ui.frames();
  EXPECT_TRUE(w.ui.find("Select a contact."));
}

}  // namespace
}  // namespace halyx
