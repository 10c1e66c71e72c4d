// The Core's forum operations against a scripted relay: what a refresh does with roles, bans,
// refused staff lists and unreadable answers, quiet and loud; the refusals that need no relay;
// and how the relay's refusals are told.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/core.h"
#include "support/client_core.h"
#include "support/sample_account.h"
#include "support/scripted_relay.h"
#include "support/socks_proxy.h"
#include "support/temp_dir.h"
#include "support/thrown.h"

namespace halyx::test {
namespace {

using nlohmann::json;

// Builds a 32-character id from one repeated character; id('9') is the post and id('c') the
// category throughout, while short strings such as "x" or "r" are ids the local checks refuse.
std::string id(char c) { return std::string(32, c); }

// Every report made here is on post id('9') by alice. When the reading account is staff, one new
// report makes one "Report from @" alert.
json report(char c, const std::string& reason) {
  return {{"id", id(c)}, {"post", id('9')}, {"by", "alice"}, {"reason", reason}};
}

// A Core on an open account whose relay answers each board path as the test sets it; any other
// call is answered 200 "{}".
class BoardCore : public ::testing::Test {
 protected:
  // Members are built in declaration order: dir, pki, socks, relay, core, then answers. The Core's
  // config can therefore use dir, socks and the relay. The lambda captures this and reads answers
  // only when a call arrives, so answers being built after core does no harm.
  BoardCore()
      : pki(makeTestPki(dir.path() / "pki")),
        relay(pki),
        core(clientConfig(dir.path() / "profile", {relay.url(), relay.signingKey(), pki.rootPem, socks.address()})) {
    // The account is opened and marked registered on the Duz relay before any board call; a later
    // test turns that relay's status off to reach the no-relay refusal.
    openAccount(core, newAccount("mia"));
    core.markRegistered(RelayKind::Duz);
    relay.script(loginThen([this](const TunnelCall& call) {
      // The key is "METHOD path", so a test scripts one answer by assigning answers["GET
      // /v1/board"] and restores the default 200 "{}" by erasing it.
      const auto found = answers.find(call.method + " " + call.path);
      return found == answers.end() ? TunnelAnswer{200, "{}"} : found->second;
    }));
  }

  // The role and banned members of this answer decide whether a refresh goes on to read the staff
  // lists.
  void board(const json& answer) { answers["GET /v1/board"] = {200, answer.dump()}; }
  void staff(const json& reports) {
    // This answer always names mia as the only moderator and carries no bans, so mods.size() == 1
    // shows that a staff read was applied.
    answers["GET /v1/board/staff"] = {200, json{{"mods", {"mia"}}, {"bans", json::array()}, {"reports", reports}}.dump()};
  }

  // Matches the path exactly, whatever the method. relay.calls() only grows during a test, so
  // callers compare a count taken before with one taken after.
  int callsTo(const std::string& path) const {
    int count = 0;
    for (const TunnelCall& call : relay.calls()) count += call.path == path;
    return count;
  }

  // Counts only alerts with the prefix that checkNewReports gives each announced report, so other
  // alerts do not disturb the count.
  int reportAlerts() const {
    int count = 0;
    for (const Alert& alert : core.state().alerts) count += alert.text.starts_with("Report from @");
    return count;
  }

  TempDir dir;
  TestPki pki;
  SocksProxy socks;
  ScriptedTunnelRelay relay;
  Core core;
  std::map<std::string, TunnelAnswer> answers;
};

// A staff read and one report alert happen only for owner or mod without a ban. For example,
// "admin" reads as user and makes no staff call, and a banned mod makes none either.
TEST_F(BoardCore, OnlyAnUnbannedOwnerOrModeratorReadsTheStaffListsAndHearsOfReports) {
  struct Case {
    json role;
    bool banned;
    bool staffRead;
  };
  const std::vector<Case> cases = {
      {"owner", false, true}, {"mod", false, true}, {"admin", false, false}, {"mod", true, false}, {"user", false, false}};
  for (const Case& c : cases) {
    // Each case starts from an empty board with reportsPrimed already true. If the board were
    // unprimed, the first check would treat the report as waiting at start and announce nothing,
    // even for staff.
    core.forumBoard() = ForumBoard{};
    core.forumBoard().reportsPrimed = true;
    core.state().seenReports.clear();
    core.state().alerts.clear();
    // The count is taken before the refresh because callsTo also counts the calls made by earlier
    // cases.
    const int before = callsTo("/v1/board/staff");
    board({{"role", c.role}, {"banned", c.banned}});
    staff(json::array({report('1', "spam")}));
    core.refreshBoard(true);
    const std::string label = c.role.dump() + (c.banned ? " banned" : "");
    EXPECT_EQ(callsTo("/v1/board/staff") - before, c.staffRead ? 1 : 0) << label;
    EXPECT_EQ(core.forumBoard().reports.size(), c.staffRead ? 1U : 0U) << label;
    EXPECT_EQ(core.forumBoard().mods.size(), c.staffRead ? 1U : 0U) << label;
    EXPECT_EQ(reportAlerts(), c.staffRead ? 1 : 0) << label;
  }
}

// When the staff read gets a 403, the old report and moderator lists are dropped instead of kept,
// and even a loud refresh throws nothing. This differs from the 500 on the same path in the next
// test, which a loud refresh reports.
TEST_F(BoardCore, AStaffListTheRelayRefusesEmptiesTheListsWithoutAnErrorEvenWhenLoud) {
  board({{"role", "mod"}});
  staff(json::array({report('1', "spam")}));
  core.refreshBoard(true);
  ASSERT_EQ(core.forumBoard().reports.size(), 1U);
  answers["GET /v1/board/staff"] = {403, R"({"error":"forbidden"})"};
  core.refreshBoard(true);
  EXPECT_TRUE(core.forumBoard().reports.empty());
  EXPECT_TRUE(core.forumBoard().mods.empty());
}

// The first refresh leaves one category and one report. Each case then breaks one path: a quiet
// refresh must throw nothing and keep both, and a loud one must throw the cause.
TEST_F(BoardCore, AQuietRefreshKeepsWhatItCouldNotReadAndALoudOneSaysWhy) {
  board({{"role", "mod"}, {"categories", {{{"id", id('c')}, {"name", "General"}, {"by", "mia"}}}}});
  staff(json::array({report('1', "spam")}));
  core.refreshBoard(true);
  struct Case {
    const char* label;
    std::string path;
    TunnelAnswer answer;
    std::string loudError;
  };
  const std::vector<Case> cases = {
      {"unreadable list", "GET /v1/board", {200, "not json"}, "Board list was unreadable"},
      {"list refused", "GET /v1/board", {500, R"({"error":"down"})"}, "Board: down (HTTP 500)"},
      {"staff refused", "GET /v1/board/staff", {500, R"({"error":"down"})"}, "Board: down (HTTP 500)"},
  };
  for (const Case& c : cases) {
    // Both paths were scripted by board() and staff() above, so operator[] copies an existing
    // answer. Putting it back afterwards lets the next case start from a working relay.
    const TunnelAnswer kept = answers[c.path];
    answers[c.path] = c.answer;
    EXPECT_EQ(thrownMessage([&] { core.refreshBoard(false); }), "") << c.label;
    EXPECT_EQ(core.forumBoard().categories.size(), 1U) << c.label;
    EXPECT_EQ(core.forumBoard().reports.size(), 1U) << c.label;
    EXPECT_EQ(thrownMessage([&] { core.refreshBoard(true); }), c.loudError) << c.label;
    answers[c.path] = kept;
  }

  // With the Duz relay's status disabled, a quiet refresh still stays silent, and a loud one
  // reports that no relay is configured.
  core.relays().statuses[static_cast<std::size_t>(RelayKind::Duz)].enabled = false;
  EXPECT_EQ(thrownMessage([&] { core.refreshBoard(false); }), "");
  EXPECT_EQ(thrownMessage([&] { core.refreshBoard(true); }), "no relay is configured");
}

// Each action here must be refused by local checks: the relay call count is unchanged after every
// group. The groups are a banned user, then the owner, then a revoked device with valid input.
TEST_F(BoardCore, LocalChecksFailBeforeAnyRelayCall) {
  // The refresh is what tells the Core this account is a banned user, and later checks such as
  // "report while banned" depend on it.
  board({{"role", "user"}, {"banned", true}});
  core.refreshBoard(true);
  const std::size_t calls = relay.calls().size();
  const std::string post = id('9');
  struct Case {
    const char* label;
    std::function<void()> action;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"post without category", [&] { core.createPost("general", "T", "B"); }, "Pick a category"},
      {"long title", [&] { core.createPost(id('c'), std::string(101, 't'), "B"); }, "Use a title, up to 100 characters"},
      {"body with a tab", [&] { core.createPost(id('c'), "T", "a\tb"); }, "Write the post, up to 4000 characters"},
      {"empty reply", [&] { core.replyToPost(post, "  "); }, "Write a reply, up to 2000 characters"},
      {"reply to no post", [&] { core.replyToPost("x", "hi"); }, "That post is gone"},
      {"bad category name", [&] { core.createCategory("a_b"); }, "Use 3-32 letters, numbers, spaces, or hyphens"},
      {"open a bad id", [&] { core.openPost(id('P')); }, "That post is gone"},
      {"delete a bad category", [&] { core.deleteCategory(""); }, "That category is gone"},
      {"delete a bad reply", [&] { core.deleteReply(post, "r"); }, "That reply is gone"},
      {"report while banned", [&] { core.reportBoardItem(post, "", "spam"); }, "You are banned from posting."},
      {"ban as a user", [&] { core.banUser("bob", "spam"); }, "Only the owner or a moderator can do that."},
      {"unban as a user", [&] { core.unbanUser("bob"); }, "Only the owner or a moderator can do that."},
      {"appoint as a user", [&] { core.addModerator("bob"); }, "Only the owner can give moderator permissions."},
      {"remove as a user", [&] { core.removeModerator("bob"); }, "Only the owner can revoke moderator permissions."},
      {"pin a bad id", [&] { core.setPinned("x", true); }, "That post is gone"},
  };
  for (const Case& c : cases) EXPECT_EQ(thrownMessage(c.action), c.error) << c.label;
  EXPECT_EQ(relay.calls().size(), calls);

  board({{"role", "owner"}});
  core.refreshBoard(true);
  const std::size_t ownerCalls = relay.calls().size();
  // In these cases "quorvel" is the name the Core treats as owner, and "B" is a name with a
  // capital, which account names do not allow. The role is owner, so any refusal comes from the
  // target or the text and not from the role.
  const std::vector<Case> ownerCases = {
      {"ban the owner", [&] { core.banUser("quorvel", "x"); }, "That account cannot be banned."},
      {"ban a bad name", [&] { core.banUser("B", "x"); }, "That account cannot be banned."},
      {"ban without reason", [&] { core.banUser("bob", ""); }, "Write a reason, up to 200 characters"},
      {"unban a bad name", [&] { core.unbanUser("B"); }, "That account is not banned."},
      {"appoint the owner", [&] { core.addModerator("quorvel"); }, "name must be 3-24 chars: a-z, 0-9, _"},
      {"remove the owner", [&] { core.removeModerator("quorvel"); }, "That moderator cannot be removed."},
      {"report a bad reply", [&] { core.reportBoardItem(post, "r", "spam"); }, "That reply is gone"},
      {"report with a long reason", [&] { core.reportBoardItem(post, "", std::string(201, 'x')); },
       "Write a reason, up to 200 characters"},
  };
  for (const Case& c : ownerCases) EXPECT_EQ(thrownMessage(c.action), c.error) << c.label;
  EXPECT_EQ(relay.calls().size(), ownerCalls);

  // The inputs are valid, so only the revoked flag can refuse these three calls, still without a
  // relay call.
  core.state().identity.revoked = true;
  EXPECT_EQ(thrownMessage([&] { core.createPost(id('c'), "T", "B"); }), "This device was revoked");
  EXPECT_EQ(thrownMessage([&] { core.replyToPost(post, "B"); }), "This device was revoked");
  EXPECT_EQ(thrownMessage([&] { core.createCategory("General"); }), "This device was revoked");
  EXPECT_EQ(relay.calls().size(), ownerCalls);
}

// Each case scripts one refusal at the path its action calls, then erases it so later cases get
// the default 200 "{}". Known error codes become sentences for the user. Others fall back to
// "Board: <code> (HTTP <status>)", as too_many_categories and protected_account show.
TEST_F(BoardCore, TheRelaysRefusalsAreToldInTheUsersWords) {
  board({{"role", "mod"}});
  staff(json::array());
  core.refreshBoard(true);
  const std::string post = id('9');
  struct Case {
    const char* label;
    std::string path;
    TunnelAnswer answer;
    std::function<void()> action;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"category taken", "POST /v1/board/categories", {409, R"({"error":"category_taken"})"},
       [&] { core.createCategory("General"); }, "That category already exists"},
      {"no username yet", "POST /v1/board/categories", {409, R"({"error":"no_username"})"},
       [&] { core.createCategory("General"); }, "This account is not on the relay yet. Wait a moment and try again."},
      {"too many categories", "POST /v1/board/categories", {409, R"({"error":"too_many_categories"})"},
       [&] { core.createCategory("General"); }, "Board: too_many_categories (HTTP 409)"},
      {"category creation forbidden", "POST /v1/board/categories", {403, R"({"error":"forbidden"})"},
       [&] { core.createCategory("General"); }, "Only the owner or a moderator can do that."},
      {"category gone", "POST /v1/board/categories/" + id('c') + "/posts", {404, R"({"error":"not_found"})"},
       [&] { core.createPost(id('c'), "T", "B"); }, "That category is gone"},
      {"post while banned", "POST /v1/board/categories/" + id('c') + "/posts", {403, R"({"error":"banned"})"},
       [&] { core.createPost(id('c'), "T", "B"); }, "You are banned from posting."},
      {"post gone", "GET /v1/board/posts/" + post, {404, R"({"error":"not_found"})"}, [&] { core.openPost(post); },
       "That post is gone"},
      {"post unreadable", "GET /v1/board/posts/" + post, {200, "[]"}, [&] { core.openPost(post); },
       "Board: the post was unreadable"},
      {"reported reply gone", "POST /v1/board/reports", {404, R"({"error":"not_found"})"},
       [&] { core.reportBoardItem(post, id('8'), "spam"); }, "That reply is gone"},
      {"already banned", "POST /v1/board/bans", {409, R"({"error":"already_banned"})"},
       [&] { core.banUser("bob", "spam"); }, "That account is already banned."},
      {"ban of a moderator", "POST /v1/board/bans", {403, R"({"error":"protected_account"})"},
       [&] { core.banUser("bob", "spam"); }, "Board: protected_account (HTTP 403)"},
      {"owner's ban", "DELETE /v1/board/bans/bob", {403, R"({"error":"owner_ban"})"}, [&] { core.unbanUser("bob"); },
       "Only the owner can lift a ban the owner made."},
      {"unban while banned", "DELETE /v1/board/bans/bob", {403, R"({"error":"banned"})"},
       [&] { core.unbanUser("bob"); }, "You are banned from posting."},
      {"not banned", "DELETE /v1/board/bans/bob", {404, R"({"error":"not_banned"})"}, [&] { core.unbanUser("bob"); },
       "That account is not banned."},
  };
  for (const Case& c : cases) {
    answers[c.path] = c.answer;
    EXPECT_EQ(thrownMessage(c.action), c.error) << c.label;
    answers.erase(c.path);
  }
  // Every createCategory here was refused, so none of them added a category to the board.
  EXPECT_TRUE(core.forumBoard().categories.empty()) << "a refused call changes nothing";
}

}  // namespace
}  // namespace halyx::test
