// The Forums page, the reports thread, the rail's Messages badge and the "Halyx" row as a person
// meets them, drawn headless from made-up Snapshots. Jobs are recorded with their bodies; the
// table of controls runs each body on a Core whose relay is scripted, to see what it asks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/core.h"
#include "support/client_core.h"
#include "support/offline_config.h"
#include "support/pki.h"
#include "support/sample_account.h"
#include "support/scripted_relay.h"
#include "support/socks_proxy.h"
#include "support/temp_dir.h"
#include "support/ui_window.h"
#include "appearance/appearance.h"
#include "ui/app.h"
#include "ui/widgets.h"

namespace halyx {
namespace {

using nlohmann::json;

// Gives a 32-character id of one repeated letter, so each constant below is distinct and easy to
// tell apart in failures.
std::string id(char c) { return std::string(32, c); }

const std::string kNews = id('1');
const std::string kHelp = id('2');
const std::string kHello = id('a');   // in News, by alice, loaded, one reply by bob
const std::string kOwners = id('b');  // in News, by the board owner, loaded
const std::string kUnread = id('c');  // in Help, by carol, not loaded
const std::string kBobReply = id('d');

// The App on the Forums page with every posted job kept, label and body.
struct ForumWindow {
  // home is declared before app, so its directory exists before App's constructor reads the
  // profile path; members start in declaration order, not list order.
  explicit ForumWindow(float width = 1280, float height = 860)
      : ui(width, height), app(test::offlineConfig(home.dir.path() / "profile"), "default") {
    // Jobs are kept and never run here, so posted shows what each click asked for while jobs keeps
    // the bodies for ForumJobs to run on a real Core; the lambda captures this, so the window must
    // not move.
    app.routeJobs([this](std::string label, std::function<void(Core&)> run) {
      posted.push_back(std::move(label));
      jobs.push_back(std::move(run));
    });
    // Each frame draws the whole App from snapshot, so tests change the snapshot between frames to
    // play the Core's side.
    ui.setDraw([this] { app.drawFrame(snapshot); });
    ui.frames(2);
  }

  test::AppearanceHome home;
  test::UiHarness ui;
  App app;
  Snapshot snapshot;
  std::vector<std::string> posted;
  std::vector<std::function<void(Core&)>> jobs;
};

// mia's unlocked account with a board of two categories and three posts, in the given role.
Snapshot boardSnapshot(const std::string& role, bool banned = false) {
  Snapshot snapshot;
  snapshot.fileExists = true;
  snapshot.unlocked = true;
  snapshot.state.tos = 1;
  snapshot.state.identity.handle = "mia";
  ForumBoard& board = snapshot.board;
  board.role = role;
  board.banned = banned;
  board.categories = {{kNews, "News", "quorvel", 1}, {kHelp, "Help", "alice", 2}};
  // Hello #1 is loaded and already holds bob's single reply, matching its reply count of 1.
  BoardPost hello{kHello, kNews, "Hello #1", "First body", "alice", 1700000000000, 1, true,
                  {{kBobReply, "bob", "a reply from bob", 1700000100000}}};
  BoardPost owners{kOwners, kNews, "Rules", "Be kind", "quorvel", 1700000200000, 0, true, {}};
  // This post is marked not loaded and has an empty body, so opening it has to post a job to fetch
  // it.
  BoardPost unread{kUnread, kHelp, "Stuck", "", "carol", 1700000300000, 2, false, {}};
  board.posts = {hello, owners, unread};
  // Only staff roles get the moderator list, eve's ban and the two reports; other roles see these
  // lists empty.
  if (role == "owner" || role == "mod") {
    board.mods = {"mia"};
    board.bans = {{"eve", "quorvel", "spam", 5}};
    // Both reports concern Hello #1: bob's has an empty reply id and so targets the post, carol's
    // names bob's reply and carries the later time.
    board.reports = {{id('e'), kHello, "", "bob", "false info", "Hello #1", "alice", kNews, 1700000400000},
                     {id('f'), kHello, kBobReply, "carol", "rude", "Hello #1", "bob", kNews, 1700000500000}};
  }
  return snapshot;
}

// The run that holds `word` as whole words, or nothing.
std::optional<test::DrawnText> runWith(const test::UiHarness& ui, std::string_view word) {
  for (const test::DrawnText& run : ui.texts()) {
    // Padding with spaces lets a word match at either end of the run, while "Ban" still fails to
    // match inside "Banned"; the first matching run in draw order wins.
    const std::string padded = " " + run.text + " ";
    if (padded.find(" " + std::string(word) + " ") != std::string::npos) return run;
  }
  return std::nullopt;
}

// How many runs read exactly `text`.
int exactRuns(const test::UiHarness& ui, std::string_view text) {
  int count = 0;
  // The comparison adds 1 for each exact match and 0 otherwise.
  for (const test::DrawnText& run : ui.texts()) count += run.text == text;
  return count;
}

// The last run that reads exactly `text`.
std::optional<test::DrawnText> lastRun(const test::UiHarness& ui, std::string_view text) {
  std::optional<test::DrawnText> found;
  for (const test::DrawnText& run : ui.texts()) {
    // Each later match overwrites the earlier one, so a button drawn after a label with the same
    // text is the one returned.
    if (run.text == text) found = run;
  }
  return found;
}

// Buttons on one line read as one run: clicks `word` where its share of the run's characters
// puts it, in the first run holding it, or in the first run that reads exactly `line`.
bool clickWord(test::UiHarness& ui, std::string_view word, std::string_view line = {}) {
  std::optional<test::DrawnText> run = runWith(ui, word);
  if (!line.empty()) {
    // A given line replaces the word search: the first run reading exactly that line is used, even
    // if an earlier run also holds the word.
    run.reset();
    for (const test::DrawnText& each : ui.texts()) {
      if (each.text == line && !run) run = each;
    }
  }
  // EXPECT is used because ASSERT cannot return from a function that yields bool; the false return
  // lets callers stop by hand.
  EXPECT_TRUE(run.has_value()) << "no \"" << word << "\" on screen";
  if (!run) return false;
  const std::string padded = " " + run->text + " ";
  const std::size_t at = padded.find(" " + std::string(word) + " ");
  // For the run "Delete Ban" and the word "Ban", the padded find gives 7, the middle is 7 + 1.5 =
  // 8.5, and the share is 8.5 / 10 = 0.85 of the run's width; this assumes characters of about
  // equal width.
  const float middle = static_cast<float>(at) + static_cast<float>(word.size()) * 0.5f;
  const float share = middle / static_cast<float>(run->text.size());
  ui.click(ImVec2(run->min.x + (run->max.x - run->min.x) * share, run->centre().y));
  return true;
}

void openForums(ForumWindow& w) {
  // One frame is drawn before the rail is clicked, and two after it, so the page is laid out
  // before the test reads it.
  w.ui.frames();
  ASSERT_TRUE(w.ui.clickText("Forums"));
  w.ui.frames(2);
}

void openPost(ForumWindow& w, const std::string& category, const std::string& title) {
  openForums(w);
  // The category is opened before its post list shows the title to click.
  ASSERT_TRUE(w.ui.clickText(category));
  ASSERT_TRUE(w.ui.clickText(title));
  w.ui.frames(2);
}

TEST(ForumsPage, CreatesACategoryOnlyForANameOfThreeToThirtyTwoCharacters) {
  struct Case {
    std::string name;
    bool banned;
    bool posts;
  };
  // Length is counted after trimming: "  ab  " is two characters and is refused, 3 and 32 pass, 33
  // fails, and a banned account is refused even a valid name.
  const std::vector<Case> cases = {{"ab", false, false},
                                   {"abc", false, true},
                                   {std::string(32, 'x'), false, true},
                                   {std::string(33, 'x'), false, false},
                                   {"  ab  ", false, false},
                                   {"Questions here", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.banned ? " banned" : ""));
    ForumWindow w;
    w.snapshot = boardSnapshot("user", c.banned);
    openForums(w);
    // "Questions" is the name field's hint text, so clicking it focuses the field.
    ASSERT_TRUE(w.ui.clickText("Questions"));
    w.ui.type(c.name);
    ASSERT_TRUE(w.ui.clickText("Create category"));
    EXPECT_EQ(w.posted, c.posts ? std::vector<std::string>{"Creating category"} : std::vector<std::string>{});
  }
}

TEST(ForumsPage, GrantsModeratorPermissionsOnlyToAValidNameThatIsNotTheOwner) {
  struct Case {
    std::string name;
    bool posts;
  };
  // The owner's own name, a name that is too short and one with a capital letter are all refused;
  // only "carol" posts.
  for (const Case& c : {Case{"quorvel", false}, Case{"ab", false}, Case{"Carol", false}, Case{"carol", true}}) {
    SCOPED_TRACE(c.name);
    ForumWindow w;
    w.snapshot = boardSnapshot("owner");
    openForums(w);
    ASSERT_TRUE(w.ui.clickText("Moderation"));
    ASSERT_TRUE(w.ui.clickText("username"));
    w.ui.type(c.name);
    ASSERT_TRUE(clickWord(w.ui, "Grant"));
    EXPECT_EQ(w.posted, c.posts ? std::vector<std::string>{"Granting moderator"} : std::vector<std::string>{});
  }
}

TEST(ForumsPage, APinnedPostThatIsGoneCanStillBeUnpinned) {
  ForumWindow w;
  w.snapshot = boardSnapshot("user");
  // The first pin names no post on the board, so it stands for a pinned post that has since gone.
  w.snapshot.state.pins = {id('9'), kHello};
  openForums(w);
  ASSERT_TRUE(w.ui.clickText("Pinned"));
  w.ui.frames();
  EXPECT_TRUE(w.ui.find("Saved on this PC for later."));
  EXPECT_TRUE(runWith(w.ui, "Unpin")) << "the gone post's line";
  EXPECT_EQ(w.ui.count("A pinned post is gone."), 1);
  EXPECT_TRUE(w.ui.find("Hello  1")) << "a pinned post still on the board shows its title";
  // The first run holding "Unpin" is the gone post's line, and clicking it posts an unpin job.
  ASSERT_TRUE(clickWord(w.ui, "Unpin"));
  EXPECT_EQ(w.posted, std::vector<std::string>{"Unpinning"});

  // The snapshot's pins are unchanged, so the still-present post can be opened from the list after
  // the unpin was posted.
  w.ui.clickText("Hello  1");
  w.ui.frames();
  EXPECT_TRUE(w.ui.find("First body")) << "a pinned post opens like any other";
}

TEST(ForumsPage, WithoutPinsThePinnedListSaysHow) {
  ForumWindow w;
  w.snapshot = boardSnapshot("user");
  openForums(w);
  ASSERT_TRUE(w.ui.clickText("Pinned"));
  w.ui.frames();
  EXPECT_TRUE(w.ui.find("Pin a post and it stays here."));
}

TEST(ForumsPage, ABannedAccountReadsButCannotReportReplyPostOrCreate) {
  ForumWindow w;
  w.snapshot = boardSnapshot("user", true);
  openForums(w);
  EXPECT_TRUE(w.ui.find("You are banned from posting. You can still read."));
  ASSERT_TRUE(w.ui.clickText("News"));
  // The button can be clicked, but the form must stay closed and nothing may be posted.
  ASSERT_TRUE(clickWord(w.ui, "New post"));
  w.ui.frames();
  EXPECT_FALSE(w.ui.find("What do you want to ask or share?")) << "the new post form stays closed";
  ASSERT_TRUE(w.ui.clickText("Hello  1"));
  w.ui.frames(2);
  EXPECT_TRUE(w.ui.find("First body"));
  EXPECT_TRUE(w.ui.find("a reply from bob"));
  // Reading still works, while every report and reply control is gone.
  EXPECT_FALSE(runWith(w.ui, "Report"));
  EXPECT_TRUE(w.ui.find("Replies are off while you are banned."));
  EXPECT_FALSE(runWith(w.ui, "Reply"));
  EXPECT_TRUE(w.posted.empty());
}

TEST(ForumsPage, OnlyAnUnbannedOwnerOrModeratorSeesTheStaffControls) {
  struct Case {
    std::string role;
    bool banned;
    bool staff;
  };
  // A ban removes staff controls even from a moderator.
  const std::vector<Case> cases = {
      {"owner", false, true}, {"mod", false, true}, {"mod", true, false}, {"user", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role + (c.banned ? " banned" : ""));
    ForumWindow w;
    w.snapshot = boardSnapshot(c.role, c.banned);
    openForums(w);
    EXPECT_EQ(w.ui.find("Moderation").has_value(), c.staff);
    ASSERT_TRUE(w.ui.clickText("News"));
    EXPECT_EQ(w.ui.find("Delete category").has_value(), c.staff);
    ASSERT_TRUE(w.ui.clickText("Hello  1"));
    w.ui.frames(2);
    EXPECT_EQ(w.ui.find("Delete post").has_value(), c.staff);
    EXPECT_EQ(w.ui.find("Ban author").has_value(), c.staff);
    // The reply's staff buttons share a line, which the text reader sees as one run.
    EXPECT_EQ(exactRuns(w.ui, "Delete Ban"), c.staff ? 1 : 0) << "the reply's staff buttons";
    if (!c.staff) {
      EXPECT_FALSE(w.ui.find("Delete"));
    }
  }
}

TEST(ForumsPage, TheOwnersAccountAndOneselfCannotBeBanned) {
  ForumWindow w;
  w.snapshot = boardSnapshot("mod");
  // mia is the signed-in moderator and quorvel owns the board; the reply count is raised to 3 to
  // match the three replies now on the post.
  w.snapshot.board.posts[0].replies.push_back({id('7'), "mia", "my own reply", 1700000600000});
  w.snapshot.board.posts[0].replies.push_back({id('8'), "quorvel", "the owner's reply", 1700000700000});
  w.snapshot.board.posts[0].replyCount = 3;
  openPost(w, "News", "Hello  1");
  EXPECT_TRUE(w.ui.find("Ban author")) << "alice wrote the post";
  EXPECT_EQ(exactRuns(w.ui, "Delete Ban"), 1) << "only bob's reply can be banned";
  // mia's and quorvel's replies show Delete alone, so two runs read exactly "Delete" while only
  // bob's reads "Delete Ban".
  EXPECT_EQ(exactRuns(w.ui, "Delete"), 2);

  ForumWindow owners;
  owners.snapshot = boardSnapshot("mod");
  openPost(owners, "News", "Rules");
  // The owner's post offers no ban, even to a moderator.
  EXPECT_FALSE(owners.ui.find("Ban author"));
}

TEST(ForumsPage, AnUnloadedPostIsOpenedOnceAndAGoneOneIsLeft) {
  ForumWindow w;
  w.snapshot = boardSnapshot("user");
  openPost(w, "Help", "Stuck");
  EXPECT_TRUE(w.ui.find("Loading the post..."));
  EXPECT_EQ(w.posted, std::vector<std::string>{"Opening post"});
  // The busy cycle imitates the fetch job running and then finishing without the post loading; the
  // open must not be posted again.
  w.snapshot.busy = "Opening post";
  w.ui.frames(3);
  w.snapshot.busy.clear();
  w.ui.frames(3);
  EXPECT_EQ(w.posted, std::vector<std::string>{"Opening post"}) << "once per selection";

  // Removing the last post, the unloaded one, imitates it being deleted; Help then has no posts,
  // so its empty message shows.
  w.snapshot.board.posts.pop_back();
  w.ui.frames(2);
  EXPECT_FALSE(w.ui.find("Loading the post..."));
  EXPECT_TRUE(w.ui.find("No posts in this category yet.")) << "the deleted post is left for its category";
}

TEST(ForumsPage, ACreatedCategoryAndACreatedPostAreSelectedOnce) {
  ForumWindow w;
  w.snapshot = boardSnapshot("user");
  openForums(w);
  // Setting the created id selects that category on the next frames, with no click.
  w.snapshot.createdCategoryId = kHelp;
  w.ui.frames(2);
  EXPECT_TRUE(w.ui.find("Stuck  @carol  2")) << "Help's post list is shown";

  // The new post is opened in News even though Help was the selected category.
  w.snapshot.createdPostId = kHello;
  w.ui.frames(2);
  EXPECT_TRUE(w.ui.find("First body")) << "the post opens in its own category";
  ASSERT_TRUE(clickWord(w.ui, "Back"));
  w.ui.frames(2);
  EXPECT_TRUE(w.ui.find("Rules  @quorvel")) << "back to News";
  // After Back, the created post id is still in the snapshot but must not reopen the post.
  EXPECT_FALSE(w.ui.find("First body")) << "an id already acted on is not adopted again";
}

TEST(ForumsPage, ANarrowPageStacksTheCategoriesAboveThePosts) {
  // 900 pixels keep the rail's labels but leave the page under 720.
  for (const float width : {1280.0f, 900.0f}) {
    SCOPED_TRACE(width);
    ForumWindow w(width, 860);
    w.snapshot = boardSnapshot("user");
    openForums(w);
    const auto category = w.ui.find("News");
    const auto hint = w.ui.find("Categories are public.");
    ASSERT_TRUE(category && hint);
    // The width test only splits the two cases: side by side compares x, stacked compares y.
    if (width > 1000) {
      EXPECT_GT(hint->min.x, category->max.x) << "side by side";
    } else {
      EXPECT_GT(hint->min.y, category->max.y) << "stacked";
    }
  }
}

TEST(ForumsPage, TheReportFormStartsEmptyAndSendsOnlyAReason) {
  ForumWindow w;
  w.snapshot = boardSnapshot("user");
  openPost(w, "News", "Hello  1");
  ASSERT_TRUE(clickWord(w.ui, "Report"));
  // "false info" is the reason field's hint text; a user's snapshot holds no reports, so this can
  // only be the field.
  ASSERT_TRUE(w.ui.clickText("false info"));
  w.ui.type("   ");
  ASSERT_TRUE(w.ui.clickText("Send report"));
  EXPECT_TRUE(w.posted.empty()) << "blanks are no reason";

  // Report toggles the form, so the two clicks close it and open it again, which must throw away
  // the typed blanks.
  ASSERT_TRUE(clickWord(w.ui, "Report"));
  w.ui.frames();
  ASSERT_TRUE(clickWord(w.ui, "Report"));
  w.ui.frames();
  ASSERT_TRUE(w.ui.clickText("false info")) << "reopened, the reason is empty and the hint shows";
  w.ui.type("spam");
  ASSERT_TRUE(w.ui.clickText("Send report"));
  EXPECT_EQ(w.posted, std::vector<std::string>{"Sending report"});
  w.ui.frames();
  EXPECT_FALSE(w.ui.find("Send report")) << "the form closes once sent";
}

TEST(ForumsPage, TheReplyBoxKeepsARefusedReplyAndEmptiesWhenItArrives) {
  ForumWindow w;
  w.snapshot = boardSnapshot("user");
  openPost(w, "News", "Hello  1");
  const auto box = w.ui.find("Reply");
  ASSERT_TRUE(box);
  // The first "Reply" run is the label above the box, so clicking 20 pixels below it lands in the
  // box.
  w.ui.click(ImVec2(box->centre().x, box->max.y + 20));
  w.ui.type("thanks");
  // The last "Reply" run is the send button, drawn after the box's label.
  const auto send = lastRun(w.ui, "Reply");
  ASSERT_TRUE(send);
  w.ui.click(send->centre());
  ASSERT_EQ(w.posted, std::vector<std::string>{"Sending reply"});
  w.ui.frames(2);
  EXPECT_TRUE(w.ui.find("thanks")) << "kept until the reply shows";

  BoardPost& hello = w.snapshot.board.posts[0];
  // The reply arriving in the snapshot with the same text is what empties the box.
  hello.replies.push_back({id('6'), "mia", "thanks", 1700000900000});
  hello.replyCount = 2;
  w.ui.frames(2);
  EXPECT_EQ(exactRuns(w.ui, "thanks"), 1) << "only the reply on the post; the box is empty";
}

// What each control's job asks of the relay, run on a Core whose relay records the calls.
class ForumJobs : public ::testing::Test {
 protected:
  // dir, pki, socks, relay and core start in that declared order, so the directory, the PKI and
  // the proxy exist before the relay and the Core use them.
  ForumJobs()
      : pki(test::makeTestPki(dir.path() / "pki")),
        relay(pki),
        core(test::clientConfig(dir.path() / "profile",
                                {relay.url(), relay.signingKey(), pki.rootPem, socks.address()})) {
    test::openAccount(core, test::newAccount("mia"));
    // The account is opened and marked as registered before any job runs, so jobs reach the relay
    // as a signed-in account.
    core.markRegistered(RelayKind::Duz);
    // Creating answers an error, so the job stops before it would hand its result to the App.
    relay.script(test::loginThen([](const TunnelCall& call) {
      // Matching "categor" covers both "/v1/board/categories" and ".../categories/<id>/posts", so
      // both creation jobs get a 500; every other call gets a 200 with an empty object.
      if (call.method == "POST" && call.path.find("categor") != std::string::npos) return TunnelAnswer{500, "{}"};
      return TunnelAnswer{200, "{}"};
    }));
  }

  // Runs the window's last job and returns the relay call it made (the last one).
  std::optional<TunnelCall> runLast(ForumWindow& w) {
    // Returns the first "/v1/board" call made while the last job ran, skipping login and other
    // calls; with no job, or a job that asks nothing of the board, it returns nothing.
    if (w.jobs.empty()) return std::nullopt;
    // Counting the calls first limits the search to this job's calls.
    const std::size_t before = relay.calls().size();
    try {
      w.jobs.back()(core);
    } catch (const std::exception&) {
      // The answers are made up; only the request matters here.
    }
    const std::vector<TunnelCall> calls = relay.calls();
    for (std::size_t i = before; i < calls.size(); ++i) {
      if (calls[i].path.starts_with("/v1/board")) return calls[i];
    }
    return std::nullopt;
  }

  test::TempDir dir;
  test::TestPki pki;
  test::SocksProxy socks;
  test::ScriptedTunnelRelay relay;
  Core core;
};

TEST_F(ForumJobs, EachControlPostsItsLabelAndAsksTheRelayForItsOperation) {
  struct Case {
    const char* name;
    std::string role;
    std::function<void(ForumWindow&)> act;
    std::string label;
    std::string method;
    std::string path;
    json body;
  };
  // Wraps an action so it runs once Hello #1 is open in News.
  const auto inPost = [](std::function<void(ForumWindow&)> then) {
    return [then](ForumWindow& w) {
      openPost(w, "News", "Hello  1");
      then(w);
    };
  };
  const std::vector<Case> cases = {
      {"create category", "user",
       [](ForumWindow& w) {
         openForums(w);
         w.ui.clickText("Questions");
         // The padding spaces are trimmed, so the request carries "Trips".
         w.ui.type(" Trips ");
         w.ui.clickText("Create category");
       },
       "Creating category", "POST", "/v1/board/categories", json{{"name", "Trips"}}},
      {"create post", "user",
       [](ForumWindow& w) {
         openForums(w);
         w.ui.clickText("Help");
         clickWord(w.ui, "New post");
         w.ui.frames();  // the form opens on the frame after the click
         w.ui.clickText("What do you want to ask or share?");
         w.ui.type("A title");
         const auto body = w.ui.find("Post");
         // The body field is taken to lie 40 pixels right of and 30 below the centre of the "Post"
         // label.
         w.ui.click(ImVec2(body->centre().x + 40, body->max.y + 30));
         w.ui.type("The body");
         const auto button = lastRun(w.ui, "Post");  // the button comes after the body's label
         ASSERT_TRUE(button);
         w.ui.click(button->centre());
       },
       "Posting", "POST", "/v1/board/categories/" + kHelp + "/posts", json{{"body", "The body"}, {"title", "A title"}}},
      {"refresh", "user",
       [](ForumWindow& w) {
         openForums(w);
         w.ui.clickText("News");
         clickWord(w.ui, "Refresh");
       },
       "Refreshing forums", "GET", "/v1/board", nullptr},
      {"delete category", "owner",
       [](ForumWindow& w) {
         openForums(w);
         w.ui.clickText("News");
         clickWord(w.ui, "Delete category");
       },
       "Deleting category", "DELETE", "/v1/board/categories/" + kNews, nullptr},
      {"delete post", "mod", inPost([](ForumWindow& w) { clickWord(w.ui, "Delete post"); }), "Deleting post", "DELETE",
       "/v1/board/posts/" + kHello, nullptr},
      {"report post", "user", inPost([](ForumWindow& w) {
         clickWord(w.ui, "Report");
         w.ui.clickText("false info");
         w.ui.type("spam");
         w.ui.clickText("Send report");
       }),
       "Sending report", "POST", "/v1/board/reports", json{{"post", kHello}, {"reason", "spam"}}},
      {"report reply", "user", inPost([](ForumWindow& w) {
         // The last Report run belongs to bob's reply, drawn after the post's own.
         w.ui.click(lastRun(w.ui, "Report")->centre());
         w.ui.clickText("false info");
         w.ui.type("rude");
         w.ui.clickText("Send report");
       }),
       "Sending report", "POST", "/v1/board/reports",
       json{{"post", kHello}, {"reason", "rude"}, {"reply", kBobReply}}},
      {"delete reply", "mod", inPost([](ForumWindow& w) { clickWord(w.ui, "Delete", "Delete Ban"); }),
       "Deleting reply", "DELETE",
       "/v1/board/posts/" + kHello + "/replies/" + kBobReply, nullptr},
      {"ban", "mod", inPost([](ForumWindow& w) {
         w.ui.clickText("Ban author");
         w.ui.clickText("Why ban this account?");
         w.ui.type("spam links");
         clickWord(w.ui, "Confirm ban");
       }),
       "Banning account", "POST", "/v1/board/bans", json{{"reason", "spam links"}, {"user", "alice"}}},
      {"reply", "user", inPost([](ForumWindow& w) {
         const auto box = w.ui.find("Reply");
         w.ui.click(ImVec2(box->centre().x, box->max.y + 20));
         w.ui.type("thanks");
         w.ui.click(lastRun(w.ui, "Reply")->centre());
       }),
       "Sending reply", "POST", "/v1/board/posts/" + kHello + "/replies", json{{"body", "thanks"}}},
      {"grant", "owner",
       [](ForumWindow& w) {
         openForums(w);
         w.ui.clickText("Moderation");
         w.ui.clickText("username");
         w.ui.type("carol");
         clickWord(w.ui, "Grant");
       },
       "Granting moderator", "POST", "/v1/board/mods", json{{"user", "carol"}}},
      {"revoke", "owner",
       [](ForumWindow& w) {
         openForums(w);
         w.ui.clickText("Moderation");
         // mia is the only moderator, so the one Revoke button targets her.
         clickWord(w.ui, "Revoke");
       },
       "Revoking moderator", "DELETE", "/v1/board/mods/mia", nullptr},
      {"unban", "mod",
       [](ForumWindow& w) {
         openForums(w);
         w.ui.clickText("Moderation");
         // eve holds the only ban in the staff snapshot.
         clickWord(w.ui, "Unban");
       },
       "Lifting ban", "DELETE", "/v1/board/bans/eve", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForumWindow w;
    w.snapshot = boardSnapshot(c.role);
    // The Core's own role is set too, so a job that checks the role on the Core side agrees with
    // what the window shows.
    core.forumBoard().role = c.role;
    c.act(w);
    ASSERT_EQ(w.posted, std::vector<std::string>{c.label});
    const std::optional<TunnelCall> call = runLast(w);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->method, c.method);
    EXPECT_EQ(call->path, c.path);
    // A null expected body accepts no body, an empty object or a JSON null.
    if (c.body.is_null()) {
      EXPECT_TRUE(call->body.empty() || call->body == "{}" || call->body == "null") << call->body;
    } else {
      // Parsed JSON objects compare by key and value, so key order in the request does not matter.
      EXPECT_EQ(json::parse(call->body), c.body);
    }
  }
}

TEST_F(ForumJobs, PinningAndUnpinningChangeOnlyThisPCsList) {
  ForumWindow w;
  w.snapshot = boardSnapshot("user");
  openPost(w, "News", "Hello  1");
  ASSERT_TRUE(clickWord(w.ui, "Pin"));
  ASSERT_EQ(w.posted, std::vector<std::string>{"Pinning"});
  // Pinning makes no board request; it only changes the Core's local state.
  EXPECT_FALSE(runLast(w)) << "no relay call";
  EXPECT_EQ(core.state().pins, std::vector<std::string>{kHello});

  // Copying the Core's pins into the snapshot is what makes Unpin appear in place of Pin.
  w.snapshot.state.pins = core.state().pins;
  w.ui.frames(2);
  ASSERT_TRUE(clickWord(w.ui, "Unpin"));
  ASSERT_EQ(w.posted, (std::vector<std::string>{"Pinning", "Unpinning"}));
  runLast(w);
  EXPECT_TRUE(core.state().pins.empty());
}

TEST(ReportsThread, RefusesAnyoneButAnUnbannedModeratorAndDropsTheSelection) {
  for (const bool banned : {false, true}) {
    // The moderator either becomes banned or is demoted to a plain user.
    SCOPED_TRACE(banned ? "banned moderator" : "user");
    ForumWindow w;
    w.snapshot = boardSnapshot("mod");
    w.ui.frames(2);
    ASSERT_TRUE(w.ui.clickText("Reports"));
    w.ui.frames();
    EXPECT_TRUE(w.ui.find("Reports from the forums. Open one to delete it or ban the account."));
    if (banned) {
      w.snapshot.board.banned = true;
    } else {
      w.snapshot.board.role = "user";
    }
    // On the first frame after the change the selected thread shows the refusal and the row is
    // gone.
    w.ui.frames();
    EXPECT_TRUE(w.ui.find("Reports are for the owner and moderators."));
    EXPECT_EQ(exactRuns(w.ui, "Halyx"), 0) << "the row is gone with the role";
    // One frame later the selection is emptied and the default prompt shows.
    w.ui.frames();
    EXPECT_FALSE(w.ui.find("Reports are for the owner and moderators.")) << "the selection was emptied";
    EXPECT_TRUE(w.ui.find("Send a friend request by username."));
  }
}

TEST(ReportsThread, MarksReportsReadOncePerChangedListAndOnlyWhileIdle) {
  ForumWindow w;
  w.snapshot = boardSnapshot("owner");
  // Any unseen count gives the row its "New reports" label, which is then clicked.
  w.snapshot.unseenReports = 2;
  w.ui.frames();
  ASSERT_TRUE(w.ui.clickText("New reports"));
  w.ui.frames(3);
  EXPECT_EQ(w.posted, std::vector<std::string>{"Reading reports"});

  // Adding a report changes the list, which calls for a new mark-read, but a busy snapshot must
  // hold it off until idle.
  w.snapshot.board.reports.push_back({id('5'), kHello, "", "dan", "", "Hello #1", "alice", kNews, 1700000600000});
  w.snapshot.busy = "Sending";
  w.ui.frames(3);
  EXPECT_EQ(w.posted.size(), 1U) << "not while a job runs";
  w.snapshot.busy.clear();
  w.ui.frames(3);
  EXPECT_EQ(w.posted, (std::vector<std::string>{"Reading reports", "Reading reports"}));

  // An emptied list posts nothing and shows the empty message.
  w.snapshot.board.reports.clear();
  w.ui.frames(3);
  EXPECT_EQ(w.posted.size(), 2U) << "an emptied list has nothing to mark";
  EXPECT_TRUE(w.ui.find("No reports yet."));
}

TEST(ReportsThread, ListsNewestFirstAndOpensTheReportedPostInForums) {
  ForumWindow w;
  w.snapshot = boardSnapshot("mod");
  w.ui.frames();
  ASSERT_TRUE(w.ui.clickText("Reports"));
  w.ui.frames(2);
  const auto carol = w.ui.find("@carol");
  const auto bob = w.ui.find("@bob");
  ASSERT_TRUE(carol && bob);
  // Reports are listed newest first by time, so carol's later report sits above bob's.
  EXPECT_LT(carol->min.y, bob->min.y) << "carol's report is the newer";
  // A report on a reply is labelled with "Reply", the post title and the reason, and it quotes the
  // reply's text.
  EXPECT_TRUE(w.ui.find("Reply Hello #1: rude"));
  EXPECT_TRUE(w.ui.find("a reply from bob")) << "the reported text";

  const auto open = w.ui.find("Open in Forums");
  ASSERT_TRUE(open);
  w.ui.click(open->centre());
  w.ui.frames(2);
  EXPECT_EQ(w.app.page(), Page::Forums);
  EXPECT_TRUE(w.ui.find("First body")) << "the reported post is open";
  // Only the mark-read from opening the thread is posted, because Hello #1 is already loaded.
  EXPECT_EQ(w.posted, std::vector<std::string>{"Reading reports"}) << "opening posts nothing more: it is loaded";
}

TEST(MessagesBadge, CountsUnreadReportsForAnUnbannedModeratorOnly) {
  struct Case {
    std::string role;
    bool banned;
    std::size_t unseen;
    bool badge;
    const char* row;
  };
  // The owner with three unseen gets the badge and a warning-coloured "New reports" row; a
  // moderator with none gets a "Reports" row in the good colour; a banned moderator and a plain
  // user get neither.
  const std::vector<Case> cases = {{"owner", false, 3, true, "New reports"},
                                   {"mod", false, 0, false, "Reports"},
                                   {"mod", true, 3, false, nullptr},
                                   {"user", false, 3, false, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role + (c.banned ? " banned" : "") + " " + std::to_string(c.unseen));
    ForumWindow w;
    w.snapshot = boardSnapshot(c.role, c.banned);
    w.snapshot.unseenReports = c.unseen;
    w.ui.frames(2);
    // The badge is the only run reading "3".
    EXPECT_EQ(exactRuns(w.ui, "3"), c.badge ? 1 : 0) << "the badge";
    EXPECT_EQ(exactRuns(w.ui, "Halyx"), c.row != nullptr ? 1 : 0);
    if (c.row != nullptr) {
      const auto row = w.ui.find(c.row);
      ASSERT_TRUE(row);
      EXPECT_EQ(row->colour, ImGui::ColorConvertFloat4ToU32(c.badge ? kWarningColor : kGoodColor));
    }
  }
}

}  // namespace
}  // namespace halyx
