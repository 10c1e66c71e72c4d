// The Communities page as its owner and its members meet it, drawn headless from made-up
// Snapshots: picking and adopting communities and channels, who sees which management control,
// the roles view, the chat with its composer and a stale channel, and both layouts. The jobs the
// main controls post are run on a real Core against the scripted relay to see what they ask it.
#include "ui/app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/communities/channel_crypto.h"
#include "core/communities/community_list.h"
#include "core/crypto/random.h"
#include "support/client_core.h"
#include "support/pki.h"
#include "support/sample_account.h"
#include "support/scripted_relay.h"
#include "support/socks_proxy.h"
#include "support/temp_dir.h"
#include "support/ui_window.h"

namespace halyx {
namespace {

using nlohmann::json;
using test::DrawnText;

// Each id is 32 copies of one character, and no two ids use the same character, so a relay path or
// access entry that names one community, channel or role can't be confused with another.
const std::string kHarbour(32, 'a');
const std::string kDockside(32, '8');
const std::string kGeneral(32, 'b');
const std::string kNews(32, 'c');
const std::string kCrew(32, 'd');
const std::string kLobby(32, '7');
const std::string kEveryone(32, 'e');
const std::string kMember(32, 'f');
const std::string kAnnouncer(32, '9');

// Builds one channel-access entry: the role it applies to, whether that role may see the channel
// and whether it may type in it. Expected relay bodies are made of these entries.
json access(const std::string& role, bool see, bool type) { return {{"role", role}, {"see", see}, {"type", type}}; }

// "Harbour", owned by alice, with bob holding "Member": "general" (members type), "announcements"
// (only "Announcer" types, so nobody else may send) and the hidden "crew".
struct HarbourOptions {
  // The tests below map the bits: 4 shows Add channel, Delete channel and Roles and access; 8
  // shows Roles and access; 16 shows Create invite. So 28 = 4 + 8 + 16 shows all of them.
  int perms = 28;          // this account's bits
  // A stale general locks its composer and offers a manager Reset channel key. generalSend is
  // copied into general's "send" flag, which decides whether the composer posts.
  bool generalStale = false;
  bool generalSend = true;
};

// Channel order matters. general comes first, so it is picked when nothing else is selected. crew
// is third, so erasing index 2 drops it. The everyone role is marked with "everyone": true, and
// alice, as owner, holds no roles.
json harbourJson(const HarbourOptions& options) {
  const json roles = json::array({
      {{"everyone", true}, {"id", kEveryone}, {"name", "everyone"}, {"perms", 0}},
      {{"id", kMember}, {"name", "Member"}, {"perms", 0}},
      {{"id", kAnnouncer}, {"name", "Announcer"}, {"perms", 0}},
  });
  const json members = json::array({
      {{"owner", true}, {"roles", json::array()}, {"user", "alice"}},
      {{"roles", json::array({kMember})}, {"user", "bob"}},
  });
  const json channels = json::array({
      {{"access", json::array({access(kEveryone, true, false), access(kMember, true, true)})},
       {"gen", 1}, {"id", kGeneral}, {"name", "general"}, {"send", options.generalSend},
       {"stale", options.generalStale}},
      {{"access", json::array({access(kEveryone, true, false), access(kAnnouncer, true, true)})},
       {"gen", 1}, {"id", kNews}, {"name", "announcements"}, {"send", false}},
      {{"access", json::array({access(kMember, true, true)})},
       {"gen", 1}, {"hidden", true}, {"id", kCrew}, {"name", "crew"}, {"send", true}},
  });
  return {{"channels", channels}, {"id", kHarbour}, {"members", members}, {"name", "Harbour"},
          {"owner", "alice"},     {"perms", options.perms}, {"roles", roles}, {"ts", 1}};
}

// A second community owned by carol, with no members, no roles and one channel without an access
// list. Create and join results use it, and it is the fallback when Harbour disappears from the
// list.
json docksideJson() {
  const json lobby = {{"gen", 1}, {"id", kLobby}, {"name", "lobby"}, {"send", true}};
  return {{"channels", json::array({lobby})}, {"id", kDockside}, {"members", json::array()},
          {"name", "Dockside"},               {"owner", "carol"}, {"perms", 0},
          {"roles", json::array()},           {"ts", 2}};
}

// Wraps the entries under "communities", the same shape the scripted relay answers GET
// /v1/communities with, so both the UI tests and the Core see one parsed form.
std::vector<Community> communitiesOf(const std::vector<json>& list) {
  return parseCommunities(json{{"communities", list}}, {});
}

// `handle`'s unlocked account in the given communities.
Snapshot communitiesPage(const std::string& handle, const std::vector<json>& list) {
  // These fields make the window open on this account's main pages, where the Communities tab can
  // be clicked. The handle decides whether the page treats the viewer as owner alice or member
  // bob.
  Snapshot snapshot;
  snapshot.fileExists = true;
  snapshot.unlocked = true;
  snapshot.state.tos = 1;
  snapshot.state.identity.handle = handle;
  snapshot.communities = communitiesOf(list);
  return snapshot;
}

// Keeps the callable next to its label so CommunityJobs can run a job on a real Core after the
// window has posted it.
struct RecordedJob {
  std::string label;
  std::function<void(Core&)> run;
};

// The App on the Communities page with its jobs recorded whole, so that a test can also run them.
struct CommunitiesWindow {
  // routeJobs is set before the first frame, so every job is recorded, including the Opening
  // channel job the page posts for its first selection. The width is applied before the two frames
  // that draw the page, so layout checks measure that width.
  explicit CommunitiesWindow(Snapshot start, float width = 1280) {
    // The lambda captures this. A CommunitiesWindow must therefore stay where it was built: moving
    // or copying it would leave jobs recorded into a destroyed object.
    w.app.routeJobs([this](std::string label, std::function<void(Core&)> run) {
      jobs.push_back({std::move(label), std::move(run)});
    });
    w.snapshot = std::move(start);
    w.ui.frames();
    EXPECT_TRUE(w.ui.clickText("Communities"));
    ImGui::GetIO().DisplaySize = ImVec2(width, 860);
    w.ui.frames(2);
  }

  // Labels come back in posting order. Tests compare the whole vector, so an extra job or a
  // missing one fails the check.
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const RecordedJob& job : jobs) out.push_back(job.label);
    return out;
  }

  // Counts exact label matches. Used where one kind of job is expected to be posted more than
  // once.
  int countOf(const std::string& label) const {
    return static_cast<int>(std::count_if(jobs.begin(), jobs.end(), [&](const RecordedJob& job) { return job.label == label; }));
  }

  // The first run that is exactly `text` (blanks aside) in reading order after `anchor`.
  std::optional<DrawnText> after(const DrawnText& anchor, const std::string& text) const {
    // Sorts runs into reading order. Tops within 4 px count as one line, ordered left to right;
    // otherwise the higher run comes first. Example: a at (50, 100) and b at (10, 103) differ by 3
    // px, so b reads before a.
    std::vector<DrawnText> runs = w.ui.texts();
    std::stable_sort(runs.begin(), runs.end(), [](const DrawnText& a, const DrawnText& b) {
      return a.min.y + 4 < b.min.y || (std::abs(a.min.y - b.min.y) <= 4 && a.min.x < b.min.x);
    });
    // Spaces are dropped before comparing, so "#general" matches a run drawn as "# general".
    const auto bare = [](std::string s) {
      s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
      return s;
    };
    bool passed = false;
    for (const DrawnText& run : runs) {
      // The match test comes before the anchor test. The anchor run itself is never returned, even
      // when its text equals `text`.
      if (passed && bare(run.text) == bare(text)) return run;
      // The anchor is recognised only by its exact top-left corner, so it must come from this
      // frame's runs.
      if (run.min.x == anchor.min.x && run.min.y == anchor.min.y) passed = true;
    }
    return std::nullopt;
  }

  // Clicks `text` in the first place it is drawn after each anchor in turn.
  bool clickAfter(const std::vector<std::string>& anchors, const std::string& text) {
    // The first anchor may be found anywhere and may only contain its text. Each further anchor is
    // searched after the previous one, and the chain stops at the first miss. Example: {"People",
    // "@bob"}, "Announcer" finds bob's line under People, then the Announcer box after it.
    auto place = w.ui.find(anchors.front());
    for (std::size_t i = 1; place && i < anchors.size(); ++i) place = after(*place, anchors[i]);
    if (place) place = after(*place, text);
    // On failure the message names only the last anchor, even if an earlier one was the one
    // missing.
    EXPECT_TRUE(place.has_value()) << "no \"" << text << "\" after \"" << anchors.back() << "\"";
    if (!place) return false;
    w.ui.click(place->centre());
    return true;
  }

  void typeInto(const std::string& hint, const std::string& text) {
    // A fatal failure here only returns from typeInto. The calling test keeps running, and its
    // later checks then fail on their own.
    ASSERT_TRUE(w.ui.clickText(hint));
    w.ui.type(text);
  }

  // Tests write results into w.snapshot between frames. That is how the page sees what a finished
  // job left behind.
  test::UiWindow w;
  std::vector<RecordedJob> jobs;
};

Snapshot ownerPage(HarbourOptions options = {}) { return communitiesPage("alice", {harbourJson(options)}); }

Snapshot memberPage(int perms) {
  HarbourOptions options;
  options.perms = perms;
  return communitiesPage("bob", {harbourJson(options)});
}

// The last run that is exactly `text`.
std::optional<DrawnText> lastRun(const test::UiHarness& ui, const std::string& text) {
  // Keeps overwriting on each match, so the run drawn last wins. The chat log's lines are drawn
  // after the rail's.
  std::optional<DrawnText> last;
  for (const DrawnText& run : ui.texts()) {
    if (run.text == text) last = run;
  }
  return last;
}

// How many runs are exactly `text` (find also accepts runs that merely contain it).
int exactRuns(const test::UiHarness& ui, const std::string& text) {
  // Counts only exact matches. find and count also accept runs that merely contain the text, such
  // as "Message" inside other labels.
  return static_cast<int>(std::count_if(ui.texts().begin(), ui.texts().end(),
                                        [&](const DrawnText& run) { return run.text == text; }));
}

TEST(CommunitiesPage, WithoutCommunitiesInvitesToCreateOrJoinOne) {
  CommunitiesWindow page(communitiesPage("alice", {}));
  EXPECT_TRUE(page.w.ui.find("No communities yet."));
  EXPECT_TRUE(page.w.ui.find("Create a community or join"));
  EXPECT_TRUE(page.w.ui.find("Pick a channel."));
  // An empty list has no channel to select, so not even an Opening channel job is posted.
  EXPECT_TRUE(page.jobs.empty()) << "no channel to open";
}

TEST(CommunitiesPage, CreatingOrJoiningSelectsTheNewCommunityOnceItsResultArrives) {
  struct Case {
    std::string hint, input, button, label;
  };
  for (const Case& c : {Case{"Community name", "Dockside", "Create community", "Creating community"},
                        Case{"Invite code", "0123456789abcdef", "Join", "Joining community"}}) {
    SCOPED_TRACE(c.button);
    CommunitiesWindow page(ownerPage());
    EXPECT_TRUE(page.w.ui.find("# general")) << "the first community and its first channel";
    // The constructor already recorded the Opening channel job for general. Clearing it leaves
    // only the job the button posts.
    page.jobs.clear();
    page.typeInto(c.hint, c.input);
    ASSERT_TRUE(page.w.ui.clickText(c.button));
    EXPECT_EQ(page.labels(), std::vector<std::string>{c.label});

    // The job finished: the list has the new community and the Worker names it.
    page.jobs.clear();
    // Puts into the snapshot what the finished job would leave there: a list holding both
    // communities and the new community's id.
    page.w.snapshot.communities = communitiesOf({harbourJson({}), docksideJson()});
    page.w.snapshot.createdCommunityId = kDockside;
    page.w.ui.frames(2);
    EXPECT_TRUE(page.w.ui.find("Owner @carol"));
    EXPECT_TRUE(page.w.ui.find("# lobby"));
    EXPECT_FALSE(page.w.ui.find("# general"));
    // Adopting Dockside selects its first channel, lobby, and opening that channel posts exactly
    // one job.
    EXPECT_EQ(page.labels(), std::vector<std::string>{"Opening channel"});

    // Adopted once: picking another community sticks although the result is still there.
    ASSERT_TRUE(page.w.ui.clickText("Harbour"));
    page.w.ui.frames(2);
    EXPECT_TRUE(page.w.ui.find("# general"));
    EXPECT_TRUE(page.w.ui.find("You own this"));
  }
}

TEST(CommunitiesPage, AddingAChannelSelectsItWithoutOpeningItAgain) {
  CommunitiesWindow page(ownerPage());
  page.jobs.clear();
  page.typeInto("Channel name", "crew two");
  ASSERT_TRUE(page.w.ui.clickText("Add channel"));
  EXPECT_EQ(page.labels(), std::vector<std::string>{"Adding channel"});

  page.jobs.clear();
  // No list change is needed. createdChannelId alone moves the selection to crew, which
  // harbourJson already lists.
  page.w.snapshot.createdChannelId = kCrew;
  page.w.ui.frames(2);
  EXPECT_EQ(page.w.ui.count("#crew"), 2) << "the list line and the room's heading";
  EXPECT_EQ(page.w.ui.count("#general"), 1);
  // No Opening channel job may follow the selection made by createdChannelId.
  EXPECT_TRUE(page.jobs.empty()) << "adding the channel opened it on the Core already";
}

TEST(CommunitiesPage, ManagementControlsFollowThePermissionBits) {
  struct Case {
    int perms;
    bool addChannel, rolesAndAccess, createInvite;
  };
  // Each case checks one bit alone and then all three together. Delete channel follows the same
  // bit as Add channel.
  for (const Case& c : {Case{0, false, false, false}, Case{4, true, true, false}, Case{8, false, true, false},
                        Case{16, false, false, true}, Case{28, true, true, true}}) {
    SCOPED_TRACE(c.perms);
    CommunitiesWindow page(memberPage(c.perms));
    EXPECT_TRUE(page.w.ui.find("Owner @alice"));
    EXPECT_FALSE(page.w.ui.find("You own this"));
    EXPECT_EQ(page.w.ui.count("Add channel"), c.addChannel ? 1 : 0);
    EXPECT_EQ(page.w.ui.count("Channel name"), c.addChannel ? 1 : 0);
    EXPECT_EQ(page.w.ui.count("Roles and access"), c.rolesAndAccess ? 1 : 0);
    EXPECT_EQ(page.w.ui.count("Create invite"), c.createInvite ? 1 : 0);
    EXPECT_EQ(page.w.ui.count("Delete channel"), c.addChannel ? 1 : 0);
  }
}

TEST(CommunitiesPage, ChannelsShowWhetherOnlySelectedRolesReceiveThem) {
  CommunitiesWindow page(memberPage(0));
  EXPECT_TRUE(page.w.ui.find("# general"));
  EXPECT_TRUE(page.w.ui.find("# announcements"));
  // bob holds Member, the only role with access to the hidden crew, so crew is listed, drawn with
  // a leading "* ".
  EXPECT_TRUE(page.w.ui.find("* #crew"));
  EXPECT_EQ(page.w.ui.count("#general"), 2) << "the list line and the room's heading";
}

TEST(CommunitiesPage, ChannelsAreOpenedOnceEachAndOnlyWhenNothingRuns) {
  Snapshot busy = memberPage(0);
  // A non-empty busy label holds back opening the channel until it is cleared.
  busy.busy = "Refreshing";
  CommunitiesWindow page(busy);
  EXPECT_TRUE(page.jobs.empty()) << "waits for the running job";

  page.w.snapshot.busy.clear();
  // Three frames with nothing running still produce one job. Opening is not repeated frame after
  // frame.
  page.w.ui.frames(3);
  EXPECT_EQ(page.labels(), std::vector<std::string>{"Opening channel"}) << "then opens it once";

  ASSERT_TRUE(page.w.ui.clickText("# announcements"));
  page.w.ui.frames(3);
  EXPECT_EQ(page.countOf("Opening channel"), 2);
}

TEST(CommunitiesPage, ASelectionThatIsGoneFallsBackToTheFirst) {
  CommunitiesWindow page(communitiesPage("alice", {harbourJson({}), docksideJson()}));
  ASSERT_TRUE(page.w.ui.clickText("* #crew"));
  page.w.ui.frames();
  EXPECT_EQ(page.w.ui.count("#crew"), 2);

  // crew was deleted elsewhere: general takes its place.
  json harbour = harbourJson({});
  // Index 2 is crew, the channel selected above.
  harbour["channels"].erase(2);
  page.w.snapshot.communities = communitiesOf({harbour, docksideJson()});
  page.w.ui.frames(2);
  EXPECT_EQ(page.w.ui.count("#general"), 2);

  // Harbour is gone: Dockside, the first left, and its first channel.
  page.w.snapshot.communities = communitiesOf({docksideJson()});
  page.w.ui.frames(2);
  EXPECT_TRUE(page.w.ui.find("Owner @carol"));
  EXPECT_EQ(page.w.ui.count("#lobby"), 2);
}

TEST(CommunitiesPage, ShowsEachMessageWithItsAuthorOrAsUnreadable) {
  Snapshot snapshot = ownerPage();
  Channel& general = snapshot.communities[0].channels[0];
  // The second message has empty text and its last flag set, and is drawn as unreadable. The third
  // holds printf conversions, which must appear literally rather than be treated as a format.
  general.messages = {ChannelMessage{"m1", "alice", "fair winds", 1, true, false},
                      ChannelMessage{"m2", "bob", "", 2, false, true},
                      ChannelMessage{"m3", "bob", "%s and %n stay text", 3, false, false}};
  CommunitiesWindow page(snapshot);
  EXPECT_TRUE(page.w.ui.find("fair winds"));
  EXPECT_TRUE(page.w.ui.find("@bob  unreadable"));
  EXPECT_TRUE(page.w.ui.find("%s and %n stay text"));
  // The rail names the account too: the log's lines are the last ones.
  const auto own = lastRun(page.w.ui, "@alice");
  const auto other = lastRun(page.w.ui, "@bob");
  ASSERT_TRUE(own && other);
  // lastRun picks the log's lines, not the rail's account name, so the colours compared are those
  // of the message authors.
  EXPECT_NE(own->colour, other->colour) << "others' names are muted";
}

TEST(CommunitiesPage, TheComposerSendsOnlyWhereThisAccountMayTypeNow) {
  struct Case {
    std::string name;
    bool send, stale, busy, posts;
  };
  for (const Case& c : {Case{"open", true, false, false, true}, Case{"no send right", false, false, false, false},
                        Case{"stale", true, true, false, false}, Case{"busy", true, false, true, false}}) {
    SCOPED_TRACE(c.name);
    HarbourOptions options;
    options.generalSend = c.send;
    options.generalStale = c.stale;
    CommunitiesWindow page(ownerPage(options));
    page.w.snapshot.busy = c.busy ? "Refreshing" : "";
    page.jobs.clear();
    page.typeInto("Message", "fair winds");
    // Enter and then Send are both tried. The case allows at most one Sending job, so sending the
    // emptied composer a second time would fail it.
    page.w.ui.pressKey(ImGuiKey_Enter);
    ASSERT_TRUE(page.w.ui.clickText("Send"));
    EXPECT_EQ(page.labels(), c.posts ? std::vector<std::string>{"Sending"} : std::vector<std::string>{});
    EXPECT_FALSE(page.w.ui.find("fair winds")) << "nothing typed into a closed composer, and a sent one is emptied";
  }
}

TEST(CommunitiesPage, AStaleChannelStaysLockedUntilAManagerResetsItsKey) {
  HarbourOptions stale;
  stale.generalStale = true;
  {
    SCOPED_TRACE("a member without the manage-channels bit");
    Snapshot snapshot = memberPage(16);
    // The aggregate sets perms 16, stale true and send true. Without bit 4 a member sees the lock
    // but no reset button.
    snapshot.communities = communitiesOf({harbourJson({16, true, true})});
    CommunitiesWindow page(snapshot);
    EXPECT_TRUE(page.w.ui.find("This channel is locked until a manager resets the key."));
    EXPECT_FALSE(page.w.ui.find("Reset channel key"));
  }
  CommunitiesWindow page(ownerPage(stale));
  EXPECT_TRUE(page.w.ui.find("This channel is locked until a manager resets the key."));
  page.jobs.clear();
  ASSERT_TRUE(page.w.ui.clickText("Reset channel key"));
  // The reset is posted as a channel-access save. The relay test further down checks that it
  // resends the unchanged list.
  EXPECT_EQ(page.labels(), std::vector<std::string>{"Saving channel access"});

  // Until the refreshed list says otherwise the composer stays closed.
  page.jobs.clear();
  page.typeInto("Message", "hello");
  page.w.ui.pressKey(ImGuiKey_Enter);
  // The channel is still stale in the snapshot, so Enter posts nothing even after the reset job.
  EXPECT_TRUE(page.jobs.empty());

  // A fresh snapshot with general not stale stands for the refreshed list and unlocks the
  // composer.
  page.w.snapshot = ownerPage();
  page.w.ui.frames(2);
  EXPECT_FALSE(page.w.ui.find("This channel is locked until a manager resets the key."));
  page.typeInto("Message", "hello");
  page.w.ui.pressKey(ImGuiKey_Enter);
  EXPECT_EQ(page.labels(), std::vector<std::string>{"Sending"});
  EXPECT_FALSE(page.w.ui.find("hello"));
  EXPECT_TRUE(page.w.ui.find("Message")) << "the emptied composer shows its hint again";
}

TEST(CommunitiesPage, TheRolesViewOffersWhatThePermissionBitsAllow) {
  struct Case {
    std::string who;
    int perms;
    bool addRole, channelAccess, memberBoxes, remove, leave, deleteCommunity;
  };
  // Bit 4 alone gives channel access but no roles. Bit 8, alone or in 24 = 8 + 16, gives roles and
  // member boxes but not channel access. Owner alice gets everything except Leave.
  for (const Case& c : {Case{"bob", 4, false, true, false, false, true, false},
                        Case{"bob", 8, true, false, true, false, true, false},
                        Case{"bob", 24, true, false, true, false, true, false},
                        Case{"alice", 28, true, true, true, true, false, true}}) {
    SCOPED_TRACE(c.who + " " + std::to_string(c.perms));
    HarbourOptions options;
    options.perms = c.perms;
    CommunitiesWindow page(communitiesPage(c.who, {harbourJson(options)}));
    ASSERT_TRUE(page.w.ui.clickText("Roles and access"));
    page.w.ui.frames();
    EXPECT_TRUE(page.w.ui.find("Back to chat"));
    EXPECT_EQ(exactRuns(page.w.ui, "Message"), 0) << "the roles view replaces the chat";
    EXPECT_EQ(page.w.ui.count("Add role"), c.addRole ? 1 : 0);
    // Role boxes: three for Member and three for Announcer, none for everyone.
    EXPECT_EQ(page.w.ui.count("Manage roles"), c.addRole ? 2 : 0);
    EXPECT_EQ(page.w.ui.count("This channel #general"), c.channelAccess ? 1 : 0);
    // One See box for each of general's three roles in the channel section: everyone, Member and
    // Announcer.
    EXPECT_EQ(page.w.ui.count("See"), c.channelAccess ? 3 : 0);
    EXPECT_EQ(page.w.ui.count("Member can type in general."), c.channelAccess ? 1 : 0);
    EXPECT_TRUE(page.w.ui.find("owner @alice"));
    EXPECT_TRUE(page.w.ui.find("@bob"));
    EXPECT_EQ(page.w.ui.count("Remove"), c.remove ? 1 : 0) << "never on the owner's line";
    EXPECT_EQ(page.w.ui.count("Leave"), c.leave ? 1 : 0);
    EXPECT_EQ(page.w.ui.count("Delete community"), c.deleteCommunity ? 1 : 0);
    // The Member and Announcer boxes on bob's line under "People" (the owner's line has none).
    const auto people = page.w.ui.find("People");
    ASSERT_TRUE(people);
    const auto bob = page.after(*people, "@bob");
    ASSERT_TRUE(bob);
    const auto box = page.after(*bob, "Announcer");
    // The Announcer found after @bob counts only if it lies within 4 px of bob's top. Otherwise it
    // belongs to some other line, such as a role list further down.
    EXPECT_EQ(box && std::abs(box->min.y - bob->min.y) <= 4, c.memberBoxes);

    ASSERT_TRUE(page.w.ui.clickText("Back to chat"));
    EXPECT_EQ(exactRuns(page.w.ui, "Message"), 1) << "the composer's hint is back";
  }
}

TEST(CommunitiesPage, ColumnsSitSideBySideOnAWidePageAndStackOnANarrowOne) {
  struct Case {
    float width;
    bool columns;
  };
  for (const Case& c : {Case{1280, true}, Case{760, false}}) {
    SCOPED_TRACE(c.width);
    CommunitiesWindow page(ownerPage(), c.width);
    const auto community = page.w.ui.find("Harbour");
    const auto join = page.w.ui.find("Join");
    const auto channel = page.w.ui.find("# announcements");
    ASSERT_TRUE(community && join && channel);
    if (c.columns) {
      // On a wide page the channel column starts right of the community column, and its top sits
      // within 200 px below the Join button.
      EXPECT_GT(channel->min.x, community->max.x);
      EXPECT_LT(channel->min.y, join->max.y + 200);
    } else {
      // On a narrow page the channel list shares the community list's left edge within 30 px and
      // sits below it.
      EXPECT_NEAR(channel->min.x, community->min.x, 30);
      EXPECT_GT(channel->min.y, community->max.y);
    }
  }
}

// The jobs of the main controls, run on alice's Core against the scripted relay, which lists the
// same Harbour and records every call. Calls that would create something are refused, so that
// no job writes a result while the Worker of the window reads them.
class CommunityJobs : public ::testing::Test {
 protected:
  // Members are built in declaration order: dir, pki, socks, relay. pki needs dir's path, and
  // relay needs pki, so reordering those fields would build them from unbuilt members.
  CommunityJobs() : pki(test::makeTestPki(dir.path() / "pki")), relay(pki) {
    core = std::make_unique<Core>(
        test::clientConfig(dir.path() / "alice", {relay.url(), relay.signingKey(), pki.rootPem, socks.address()}));
    test::openAccount(*core, test::newAccount("alice"));
    // listAnswer and refused are read here under the mutex that setList also takes. Refused method
    // and path pairs get a 403 instead of the default empty object.
    relay.script(test::loginThen([this](const TunnelCall& call) {
      std::lock_guard lock(mutex);
      if (call.method == "GET" && call.path == "/v1/communities") return TunnelAnswer{200, listAnswer};
      if (refused.count(call.method + " " + call.path) != 0) {
        return TunnelAnswer{403, json{{"error", "forbidden"}}.dump()};
      }
      return TunnelAnswer{200, "{}"};
    }));
    // The Core is loaded with the default Harbour, perms 28, before any job runs, so jobs find the
    // same community the window shows.
    setList({});
    core->refreshCommunities(false);
    // Generation 1 matches general's "gen" in harbourJson. Sending seals with this key, and the
    // send test opens the body with it.
    storeChannelKey(core->state().channelKeys, kGeneral, 1, key);
  }

  void setList(const HarbourOptions& options) {
    std::lock_guard lock(mutex);
    listAnswer = json{{"communities", json::array({harbourJson(options)})}}.dump();
  }

  // The first call with this method and path that `job` made.
  std::optional<TunnelCall> callOf(const RecordedJob& job, const std::string& method, const std::string& path) {
    // Only calls made after this index count, so earlier jobs on the shared Core and relay can't
    // match.
    const std::size_t before = relay.calls().size();
    try {
      // A refused call makes the job throw. The throw is swallowed because the recorded request is
      // what the test checks.
      job.run(*core);
    } catch (const std::exception&) {
      // Refused creations end here; the call they made is what counts.
    }
    const std::vector<TunnelCall> calls = relay.calls();
    for (std::size_t i = before; i < calls.size(); ++i) {
      if (calls[i].method == method && calls[i].path == path) return calls[i];
    }
    return std::nullopt;
  }

  test::TempDir dir;
  test::TestPki pki;
  test::SocksProxy socks;
  test::ScriptedTunnelRelay relay;
  std::unique_ptr<Core> core;
  // A fresh random 32-byte key for each fixture, so only a body sealed under this test's stored
  // key opens.
  SecretBytes key = randomSecretBytes(32);
  std::mutex mutex;
  std::string listAnswer;
  // Creating a community, joining one and adding a channel are refused, per the class comment
  // above.
  std::set<std::string> refused = {"POST /v1/communities", "POST /v1/communities/join",
                                   "POST /v1/communities/" + kHarbour + "/channels"};
};

TEST_F(CommunityJobs, EachMainControlAsksTheRelayForItsOperationOnTheSelection) {
  const std::string base = "/v1/communities/" + kHarbour;
  const json generalAccess = json::array({access(kEveryone, true, false), access(kMember, true, true)});
  struct Case {
    std::string control;
    std::function<void(CommunitiesWindow&)> act;
    std::string label, method, path;
    json body;  // null: no body to compare
  };
  const std::vector<Case> cases = {
      {"Create community",
       [](CommunitiesWindow& p) {
         // The padded name must arrive trimmed as "Dockside".
         p.typeInto("Community name", "  Dockside  ");
         p.w.ui.clickText("Create community");
       },
       "Creating community", "POST", "/v1/communities", json{{"name", "Dockside"}}},
      {"Join",
       [](CommunitiesWindow& p) {
         // The upper-case code must arrive lower-cased.
         p.typeInto("Invite code", "0123456789ABCDEF");
         p.w.ui.clickText("Join");
       },
       "Joining community", "POST", "/v1/communities/join", json{{"code", "0123456789abcdef"}}},
      {"Add channel",
       [](CommunitiesWindow& p) {
         p.typeInto("Channel name", "crew two");
         p.w.ui.clickText("Add channel");
       },
       "Adding channel", "POST", base + "/channels", json{{"name", "crew two"}}},
      {"Create invite", [](CommunitiesWindow& p) { p.w.ui.clickText("Create invite"); }, "Creating invite", "POST",
       base + "/invites", nullptr},
      {"Add role",
       [](CommunitiesWindow& p) {
         p.w.ui.clickText("Roles and access");
         p.typeInto("Role name", "Helpers");
         p.w.ui.clickText("Add role");
       },
       "Adding role", "POST", base + "/roles", json{{"name", "Helpers"}, {"perms", 0}}},
      {"a role's Manage roles box",
       [](CommunitiesWindow& p) {
         p.w.ui.clickText("Roles and access");
         // Member's perms are 0 in harbourJson, so ticking its Manage roles box must send 8.
         p.clickAfter({"Role name", "Member"}, "Manage roles");
       },
       "Saving role", "PUT", base + "/roles/" + kMember, json{{"perms", 8}}},
      {"a role's Type box for the channel",
       [](CommunitiesWindow& p) {
         p.w.ui.clickText("Roles and access");
         // Only everyone's type flips, from false to true. The other entries are sent unchanged
         // and in the same order.
         p.clickAfter({"This channel #general", "everyone"}, "Type");
       },
       "Saving channel access", "PUT", base + "/channels/" + kGeneral + "/access",
       json{{"access", json::array({access(kEveryone, true, true), access(kMember, true, true)})}}},
      {"a role's See box for a role not listed yet",
       [](CommunitiesWindow& p) {
         p.w.ui.clickText("Roles and access");
         // Announcer has no entry for general, so ticking See appends one with see true and type
         // false after the existing entries.
         p.clickAfter({"This channel #general", "Announcer"}, "See");
       },
       "Saving channel access", "PUT", base + "/channels/" + kGeneral + "/access",
       json{{"access", json::array({access(kEveryone, true, false), access(kMember, true, true),
                                    access(kAnnouncer, true, false)})}}},
      {"a member's role box",
       [](CommunitiesWindow& p) {
         p.w.ui.clickText("Roles and access");
         p.clickAfter({"People", "@bob"}, "Announcer");
       },
       "Updating role", "POST", base + "/members/bob/roles", json{{"role", kAnnouncer}}},
      {"taking a member's role",
       [](CommunitiesWindow& p) {
         p.w.ui.clickText("Roles and access");
         p.clickAfter({"People", "@bob"}, "Member");
       },
       "Updating role", "DELETE", base + "/members/bob/roles/" + kMember, nullptr},
      {"Remove",
       [](CommunitiesWindow& p) {
         p.w.ui.clickText("Roles and access");
         p.w.ui.clickText("Remove");
       },
       "Removing member", "DELETE", base + "/members/bob", nullptr},
      {"Delete community",
       [](CommunitiesWindow& p) {
         p.w.ui.clickText("Roles and access");
         p.w.ui.clickText("Delete community");
       },
       "Deleting community", "DELETE", base, nullptr},
      {"Delete channel", [](CommunitiesWindow& p) { p.w.ui.clickText("Delete channel"); }, "Deleting channel",
       "DELETE", base + "/channels/" + kGeneral, nullptr},
      {"picking a channel", [](CommunitiesWindow& p) {
         p.w.ui.clickText("* #crew");
         p.w.ui.frames();  // the channel opens on the frame after it was picked
       },
       "Opening channel", "GET",
       base + "/channels/" + kCrew + "/messages", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    // Each case gets a new window with the default selection. The fixture's Core and relay are
    // shared by every case.
    CommunitiesWindow page(ownerPage());
    page.jobs.clear();
    c.act(page);
    // Requires exactly one posted job before jobs[0] is read.
    ASSERT_EQ(page.labels(), std::vector<std::string>{c.label});
    const auto call = callOf(page.jobs[0], c.method, c.path);
    ASSERT_TRUE(call) << c.method << " " << c.path << " was not called";
    if (!c.body.is_null()) {
      EXPECT_EQ(json::parse(call->body), c.body);
    }
  }
}

// bob's window posts the leave job but runs it on alice's Core. The request still names bob, so
// the member leaving comes from the job and not from the Core's account.
TEST_F(CommunityJobs, LeavingRemovesTheOwnAccountAndResettingSendsTheSameAccess) {
  {
    HarbourOptions member;
    member.perms = 8;
    CommunitiesWindow leaving(communitiesPage("bob", {harbourJson(member)}));
    leaving.jobs.clear();
    ASSERT_TRUE(leaving.w.ui.clickText("Roles and access"));
    ASSERT_TRUE(leaving.w.ui.clickText("Leave"));
    ASSERT_EQ(leaving.labels(), std::vector<std::string>{"Leaving community"});
    EXPECT_TRUE(callOf(leaving.jobs[0], "DELETE", "/v1/communities/" + kHarbour + "/members/bob"));
  }

  HarbourOptions stale;
  stale.generalStale = true;
  CommunitiesWindow resetting(ownerPage(stale));
  resetting.jobs.clear();
  ASSERT_TRUE(resetting.w.ui.clickText("Reset channel key"));
  ASSERT_EQ(resetting.labels(), std::vector<std::string>{"Saving channel access"});
  const auto call = callOf(resetting.jobs[0], "PUT", "/v1/communities/" + kHarbour + "/channels/" + kGeneral + "/access");
  ASSERT_TRUE(call);
  // Resetting the key resends general's access list unchanged.
  EXPECT_EQ(json::parse(call->body),
            (json{{"access", json::array({access(kEveryone, true, false), access(kMember, true, true)})}}));
}

TEST_F(CommunityJobs, SendingSealsTheComposerTextForTheSelectedChannel) {
  CommunitiesWindow page(ownerPage());
  page.jobs.clear();
  page.typeInto("Message", "fair winds");
  ASSERT_TRUE(page.w.ui.clickText("Send"));
  ASSERT_EQ(page.labels(), std::vector<std::string>{"Sending"});
  const auto call = callOf(page.jobs[0], "POST", "/v1/communities/" + kHarbour + "/channels/" + kGeneral + "/messages");
  ASSERT_TRUE(call);
  const json body = json::parse(call->body);
  // Opening iv and ct with the fixture key, general's id, generation 1 and author alice gives back
  // the typed text. This shows the composer text was sealed under general's stored key.
  EXPECT_EQ(body.at("gen"), 1);
  EXPECT_EQ(openChannelText(key, kGeneral, 1, "alice", body.at("iv").get<std::string>(), body.at("ct").get<std::string>()), "fair winds");
}

}  // namespace
}  // namespace halyx
