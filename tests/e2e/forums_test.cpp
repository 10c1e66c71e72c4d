// The public forum board against the real relay with real Cores: an owner the operator named by
// mailbox appoints a moderator, people post, reply and report, the moderator hears of the report
// once, removes the reply and bans its author, the relay keeps the owner's ban for the owner,
// pins stay on the computer across a restart, and authors' pictures reach every reader.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/core.h"
#include "core/crypto/encoding.h"
#include "core/crypto/random.h"
#include "core/forums/report_check.h"
#include "core/relay/relay_registration.h"
#include "support/client_core.h"
#include "support/local_stack.h"
#include "support/people.h"
#include "support/sample_account.h"
#include "support/thrown.h"

namespace halyx::test {
namespace {

// A stack whose relay names the account of "quorvel" as the forum owner, and that account open on
// its own computer.
class ForumStack {
 public:
  // The fields initialise in declaration order, so ownerAccount_ is built before stack_ passes its
  // mailbox to the relay as --board-owner-mailbox, and stack_ exists before owner_ asks it for a
  // Core; reordering the fields would hand the relay an account that does not exist yet.
  ForumStack()
      : ownerAccount_(newAccount(kDefaultForumOwner)),
        stack_({"--signup-bits", "6", "--board-owner-mailbox", ownerAccount_.identity.mailbox}),
        owner_(stack_.newCore(kDefaultForumOwner)) {
    // The owner's account is opened on its own Core and registered on the Duz relay before any
    // test runs, so every test starts with the owner already known to the relay.
    openAccount(*owner_, ownerAccount_);
    registerOnRelay(*owner_, RelayKind::Duz);
  }
  LocalStack& stack() { return stack_; }
  Core& owner() { return *owner_; }

 private:
  // Keep this field first: the constructor's initialiser list reads it to build stack_.
  AccountState ownerAccount_;
  LocalStack stack_;
  std::unique_ptr<Core> owner_;
};

// Throws with the post id instead of returning null, so a missing post fails the test with a
// readable message rather than crashing on a null dereference.
const BoardPost& postOf(const Core& core, const std::string& id) {
  const BoardPost* post = findBoardPost(core.forumBoard(), id);
  if (!post) throw std::runtime_error("no post " + id);
  return *post;
}

// Matches the user and the banning account together; the tests use `by` to tell an owner's ban
// from a moderator's ban of the same user.
bool hasBan(const Core& core, const std::string& user, const std::string& by) {
  const auto& bans = core.forumBoard().bans;
  return std::any_of(bans.begin(), bans.end(), [&](const BoardBan& ban) { return ban.user == user && ban.by == by; });
}

// How many of the account's alerts announce a report.
int reportAlerts(const Core& core) {
  // Counts by the prefix alone, so it catches every report alert whatever its reporter or reason.
  const auto& alerts = core.state().alerts;
  return static_cast<int>(std::count_if(alerts.begin(), alerts.end(),
                                        [](const Alert& alert) { return alert.text.starts_with("Report from @"); }));
}

TEST(ForumsEndToEnd, AReportedReplyIsRemovedAndItsAuthorBannedByAModerator) {
  ForumStack forums;
  Core& owner = forums.owner();
  auto mia = signedUp(forums.stack(), "mia");
  auto alice = signedUp(forums.stack(), "alice");
  auto bob = signedUp(forums.stack(), "bob");

  // The refresh with true is what first fills the board's role; the owner sees "owner" only
  // because the relay was started with this account's mailbox.
  owner.refreshBoard(true);
  ASSERT_EQ(owner.forumBoard().role, "owner");
  owner.addModerator("mia");
  EXPECT_EQ(owner.forumBoard().mods, std::vector<std::string>{"mia"});
  // The name comes back trimmed on both ends, as the next check shows.
  const std::string category = owner.createCategory("  General talk ");
  EXPECT_EQ(owner.forumBoard().categories.at(0).name, "General talk");

  alice->refreshBoard(true);
  EXPECT_EQ(alice->forumBoard().role, "user");
  const std::string postId = alice->createPost(category, "Hello board", "first line\nsecond line");
  EXPECT_EQ(postOf(*alice, postId).body, "first line\nsecond line");

  bob->refreshBoard(true);
  bob->replyToPost(postId, "buy cheap pills");
  ASSERT_EQ(postOf(*bob, postId).replies.size(), 1U);
  const std::string replyId = postOf(*bob, postId).replies.at(0).id;
  // Replying leaves the post's detail loaded on bob's side, so the reply can be read back without
  // opening the post.
  EXPECT_TRUE(postOf(*bob, postId).detailLoaded);

  // The moderator's first look primes the report check; the report that comes after is news.
  mia->refreshBoard(false);
  ASSERT_EQ(mia->forumBoard().role, "mod");
  EXPECT_TRUE(mia->forumBoard().reports.empty());
  alice->reportBoardItem(postId, replyId, "spam");
  // This second refresh sees the report made after the first one, so it counts as new.
  mia->refreshBoard(false);
  ASSERT_EQ(mia->forumBoard().reports.size(), 1U);
  const BoardReport& report = mia->forumBoard().reports.at(0);
  EXPECT_EQ(report.post, postId);
  EXPECT_EQ(report.reply, replyId);
  EXPECT_EQ(report.by, "alice");
  EXPECT_EQ(report.reason, "spam");
  EXPECT_EQ(report.title, "Hello board");
  EXPECT_EQ(report.author, "bob");
  EXPECT_EQ(report.category, category);
  // A third refresh sees the same report again; the alert count stays at one, so a report is
  // announced only once.
  mia->refreshBoard(false);
  EXPECT_EQ(alertCount(*mia, "Report from @alice: spam"), 1);

  mia->openPost(postId);
  mia->deleteReply(postId, replyId);
  EXPECT_TRUE(postOf(*mia, postId).replies.empty());
  // The owner's account is refused as a ban target before the ban on bob is tried.
  EXPECT_EQ(thrownMessage([&] { mia->banUser(kDefaultForumOwner, "no"); }), "That account cannot be banned.");
  mia->banUser("bob", "spamming");
  EXPECT_TRUE(hasBan(*mia, "bob", "mia"));
  // A second ban of an already banned user is refused rather than stacked.
  EXPECT_EQ(thrownMessage([&] { mia->banUser("bob", "again"); }), "That account is already banned.");

  // Bob learns of his ban only after refreshing; the banned flag then blocks both new posts and
  // replies.
  bob->refreshBoard(true);
  EXPECT_TRUE(bob->forumBoard().banned);
  EXPECT_EQ(thrownMessage([&] { bob->createPost(category, "Still here", "hello"); }), "You are banned from posting.");
  EXPECT_EQ(thrownMessage([&] { bob->replyToPost(postId, "hello"); }), "You are banned from posting.");

  // A ban the owner made is the owner's to lift.
  owner.refreshBoard(true);
  // A ban made by the owner is recorded with the owner's name in `by`, which the moderator sees
  // after a refresh and cannot lift.
  owner.banUser("alice", "owner's call");
  mia->refreshBoard(true);
  EXPECT_TRUE(hasBan(*mia, "alice", kDefaultForumOwner));
  EXPECT_EQ(thrownMessage([&] { mia->unbanUser("alice"); }), "Only the owner can lift a ban the owner made.");
  owner.unbanUser("alice");
  EXPECT_FALSE(hasBan(owner, "alice", kDefaultForumOwner));
  // The moderator's own ban of bob is liftable by her, leaving no bans at all.
  mia->unbanUser("bob");
  EXPECT_TRUE(mia->forumBoard().bans.empty());

  // Only the owner appoints, and the owner's account is never a moderator.
  EXPECT_EQ(thrownMessage([&] { mia->addModerator("alice"); }), "Only the owner can give moderator permissions.");
  // The owner's own name is refused with the name-format error rather than a permission error.
  EXPECT_EQ(thrownMessage([&] { owner.addModerator(kDefaultForumOwner); }), "name must be 3-24 chars: a-z, 0-9, _");
  // Once the role is taken away, the next refresh shows mia as a user and the reports list she saw
  // as a moderator is empty.
  owner.removeModerator("mia");
  mia->refreshBoard(true);
  EXPECT_EQ(mia->forumBoard().role, "user");
  EXPECT_TRUE(mia->forumBoard().reports.empty());
}

TEST(ForumsEndToEnd, ReportsThatArriveWhileTheModeratorIsAwayAreNotAnnouncedButStayUnreadUntilRead) {
  ForumStack forums;
  auto mia = signedUp(forums.stack(), "mia");
  std::vector<std::unique_ptr<Core>> readers;
  for (const char* name : {"alice", "bob", "carol"}) readers.push_back(signedUp(forums.stack(), name));
  forums.owner().refreshBoard(true);
  forums.owner().addModerator("mia");
  const std::string category = forums.owner().createCategory("News");
  const std::string postId = readers.at(0)->createPost(category, "Title", "Body");
  mia->refreshBoard(true);

  // Destroying mia's Core means no Core of hers runs while the three reports arrive.
  mia.reset();
  for (auto& reader : readers) reader->reportBoardItem(postId, "", "from " + reader->state().identity.handle);
  // A fresh Core unlocked with the same PIN reads mia's account back from disk.
  mia = forums.stack().newCore("mia");
  mia->unlock(pinFor("mia"), "mia");
  mia->refreshBoard(true);
  // All three reports are listed but none is announced, since they came while she was away; all
  // three still count as unseen.
  EXPECT_EQ(mia->forumBoard().reports.size(), 3U);
  EXPECT_EQ(reportAlerts(*mia), 0);
  EXPECT_EQ(unseenReportCount(mia->forumBoard(), mia->state().seenReports), 3U);

  Core& alice = *readers.at(0);
  alice.replyToPost(postId, "a reply");
  alice.reportBoardItem(postId, postOf(alice, postId).replies.at(0).id, "off topic");
  // Two refreshes after the new report: the first announces it, the second must not announce it
  // again.
  mia->refreshBoard(true);
  mia->refreshBoard(true);
  EXPECT_EQ(alertCount(*mia, "Report from @alice: off topic"), 1);
  EXPECT_EQ(reportAlerts(*mia), 1);
  // 3 reports from before plus the 1 new one make 4 unseen.
  EXPECT_EQ(unseenReportCount(mia->forumBoard(), mia->state().seenReports), 4U);
  // Marking them seen stores all 4 report ids, which brings the unseen count to zero.
  mia->markReportsSeen();
  EXPECT_EQ(mia->state().seenReports.size(), 4U);
  EXPECT_EQ(unseenReportCount(mia->forumBoard(), mia->state().seenReports), 0U);
}

TEST(ForumsEndToEnd, PinsStayOnThisComputerAcrossARestartAndStopAtFifty) {
  ForumStack forums;
  auto alice = signedUp(forums.stack(), "alice");
  const std::string category = forums.owner().createCategory("Pins");
  const std::string postId = alice->createPost(category, "Keep me", "Body");

  alice->setPinned(postId, true);
  std::vector<std::string> expected{postId};
  // Each new pin goes to the front, so `expected` is built newest first and the real post ends up
  // last; the other ids are random hex and need not name any post on the board.
  while (expected.size() < 50) {
    const std::string other = hexEncode(randomBytes(16));
    alice->setPinned(other, true);
    expected.insert(expected.begin(), other);
  }
  // The list holds 50; a 51st pin is refused rather than pushing out the oldest.
  EXPECT_EQ(thrownMessage([&] { alice->setPinned(hexEncode(randomBytes(16)), true); }),
            "Unpin one before pinning another.");
  EXPECT_EQ(alice->state().pins, expected);

  // The pins are read back after a restart of the Core, so they are kept with the account on this
  // computer.
  alice.reset();
  alice = forums.stack().newCore("alice");
  alice->unlock(pinFor("alice"), "alice");
  EXPECT_EQ(alice->state().pins, expected);
  // Re-pinning a pinned post in the full list moves it instead of adding it, so the size stays at
  // 50.
  alice->setPinned(postId, true);
  EXPECT_EQ(alice->state().pins.front(), postId) << "pinning a pinned post in a full list moves it to the front";
  EXPECT_EQ(alice->state().pins.size(), 50U);
}

// The relay hands a reader the pictures of the board's authors, strangers included; a reader asks
// again only once the fetch interval has passed.
TEST(ForumsEndToEnd, AnAuthorsPictureReachesAStrangerReadingTheBoardAfterTheFetchInterval) {
  ForumStack forums;
  Core& owner = forums.owner();
  auto alice = signedUp(forums.stack(), "alice");
  auto bob = signedUp(forums.stack(), "bob");
  owner.refreshBoard(true);
  const std::string category = owner.createCategory("General");
  alice->refreshBoard(true);
  alice->createPost(category, "Hello board", "hello");

  // Bob is not alice's friend; he gets her picture only because she authored a post on the board.
  // At time 0 she has no picture yet.
  bob->fetchAvatarsAt(0);
  EXPECT_FALSE(bob->avatars().contains("alice"));
  const Bytes picture(4096, 0x5a);
  alice->setProfilePicture(picture);
  // The clock is passed in, so the test sets time itself: 19'999 ms after the first fetch is still
  // inside the interval and nothing is asked.
  bob->fetchAvatarsAt(19'999);
  EXPECT_FALSE(bob->avatars().contains("alice")) << "not asked again within 20 seconds";
  // At exactly 20'000 ms the interval has passed and the picture arrives.
  bob->fetchAvatarsAt(20'000);
  ASSERT_TRUE(bob->avatars().contains("alice"));
  EXPECT_EQ(bob->avatars().at("alice"), picture);
}

}  // namespace
}  // namespace halyx::test
