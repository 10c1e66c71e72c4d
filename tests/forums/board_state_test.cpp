/*
 * Tests the board functions that need no relay: relay JSON is filtered into a ForumBoard field by
 * field, an opened post's details are merged into that board, raw answer text is accepted or
 * refused before any of that, refusals are worded, pins are kept in order and capped, and report
 * alerts are decided. Most tests keep one ForumBoard and one list of read report ids and call
 * these functions on them in sequence, so each expectation depends on the calls before it.
 * Elements with a bad id or author are dropped, and members of the wrong type read as empty or
 * zero.
 */
#include "core/forums/board_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/forums/board_errors.h"
#include "core/forums/pins.h"
#include "core/forums/report_check.h"
#include "support/thrown.h"

namespace halyx {
namespace {

using nlohmann::json;

// Same 32-character id builder as in the Core tests: id('c') is the category and any other length
// is an invalid id.
std::string id(char c) { return std::string(32, c); }

// The post element has a valid id, category and author. The replies number is the only part the
// tests vary, because it decides whether cached details survive a later list.
json postElement(const std::string& postId, int replies) {
  return {{"id", postId}, {"category", id('c')}, {"title", "T"}, {"by", "alice"}, {"ts", 5}, {"replies", replies}};
}

json replyElement(const std::string& replyId, const std::string& by) {
  return {{"id", replyId}, {"by", by}, {"body", "hi"}, {"ts", 7}};
}

// Two categories are kept: id('1'), and id('2') with no name. "ABC" fails the id rule, "A!" fails
// the author rule, and the bare string is not an object. Two posts are kept: id('a'), and id('e')
// with title 9 and replies -4, which read as "" and 0. "nope" and an author of 7 are dropped.
TEST(BoardState, TheListKeepsOnlyElementsWithValidIdsAndAuthors) {
  const json answer = {
      {"categories",
       {{{"id", id('1')}, {"name", "General"}, {"by", "alice"}, {"ts", 3}},
        {{"id", id('2')}, {"by", "bob"}},
        {{"id", "ABC"}, {"name", "bad id"}, {"by", "alice"}},
        {{"id", id('3')}, {"name", "bad author"}, {"by", "A!"}},
        "not an object"}},
      {"posts",
       {postElement(id('a'), 2),
        {{"id", id('b')}, {"category", "nope"}, {"by", "alice"}},
        {{"id", id('d')}, {"category", id('c')}, {"by", 7}},
        {{"id", id('e')}, {"category", id('c')}, {"by", "bob"}, {"title", 9}, {"replies", -4}}}},
      {"role", "mod"},
      {"banned", true}};
  ForumBoard board;
  applyBoardList(board, answer);
  ASSERT_EQ(board.categories.size(), 2U);
  EXPECT_EQ(board.categories[0].name, "General");
  EXPECT_EQ(board.categories[0].ts, 3);
  EXPECT_EQ(board.categories[1].name, "") << "missing members read as empty";
  ASSERT_EQ(board.posts.size(), 2U);
  EXPECT_EQ(board.posts[0].replyCount, 2);
  EXPECT_FALSE(board.posts[0].detailLoaded);
  EXPECT_EQ(board.posts[1].title, "") << "a member of the wrong type reads as missing";
  EXPECT_EQ(board.posts[1].replyCount, 0);
  EXPECT_EQ(board.role, "mod");
  EXPECT_TRUE(board.banned);
}

// The role is preset to "owner", so each "user" result shows that a role other than owner or mod
// overwrites the earlier value. isForumModerator is true only for owner and mod.
TEST(BoardState, AnyRoleButOwnerAndModReadsAsUser) {
  const std::vector<std::pair<json, std::string>> cases = {
      {"owner", "owner"}, {"mod", "mod"}, {"admin", "user"}, {"", "user"}, {1, "user"}, {nullptr, "user"}};
  for (const auto& [role, expected] : cases) {
    ForumBoard board;
    board.role = "owner";
    applyBoardList(board, json{{"role", role}});
    EXPECT_EQ(board.role, expected) << role.dump();
    EXPECT_EQ(isForumModerator(board), expected != "user");
  }
}

// Storing an opened post sets detailLoaded. A later list with the same reply count keeps it, and a
// different count clears it while leaving body and replies in place. A return to the old count
// does not set it back.
TEST(BoardState, AnOpenedPostKeepsItsDetailsUntilItsReplyCountChanges) {
  ForumBoard board;
  applyBoardList(board, json{{"posts", {postElement(id('a'), 1), postElement(id('b'), 0)}}});
  json full = postElement(id('a'), 0);
  full["body"] = "the body";
  full["replies"] = {replyElement(id('8'), "bob"), replyElement("short", "bob"), replyElement(id('7'), "??")};
  const auto post = readBoardPost(full);
  ASSERT_TRUE(post);
  EXPECT_EQ(post->replies.size(), 1U) << "replies without a valid id and author are dropped";
  EXPECT_EQ(post->replyCount, 1);
  storeOpenedPost(board, *post);
  ASSERT_EQ(board.posts.size(), 2U);
  EXPECT_TRUE(board.posts[0].detailLoaded);

  // The count is 1 again, equal to what the opened post stored, so its details stay loaded.
  applyBoardList(board, json{{"posts", {postElement(id('a'), 1)}}});
  EXPECT_TRUE(board.posts[0].detailLoaded);
  EXPECT_EQ(board.posts[0].body, "the body");

  applyBoardList(board, json{{"posts", {postElement(id('a'), 3)}}});
  EXPECT_FALSE(board.posts[0].detailLoaded);
  EXPECT_EQ(board.posts[0].body, "the body");
  EXPECT_EQ(board.posts[0].replies.size(), 1U);
  applyBoardList(board, json{{"posts", {postElement(id('a'), 1)}}});
  EXPECT_FALSE(board.posts[0].detailLoaded) << "details once marked stale stay so until the post is opened";
}

// Both the id and the author are checked: "x" is too short, and "Alice" fails the author rule,
// which also refused "A!" and "Bad Name". A post id the board does not hold goes to the front of
// board.posts.
TEST(BoardState, AReadPostNeedsAValidIdAndAuthorAndGoesInFrontWhenNew) {
  EXPECT_FALSE(readBoardPost(json{{"id", "x"}, {"by", "alice"}}));
  EXPECT_FALSE(readBoardPost(json{{"id", id('a')}, {"by", "Alice"}}));
  ForumBoard board;
  applyBoardList(board, json{{"posts", {postElement(id('a'), 0)}}});
  storeOpenedPost(board, *readBoardPost(json{{"id", id('e')}, {"by", "bob"}}));
  ASSERT_EQ(board.posts.size(), 2U);
  EXPECT_EQ(board.posts[0].id, id('e'));
}

// Names that fail the checks are dropped: "quorvel" as owner, "Bad Name" and 5 as invalid. The ban
// whose by is empty is dropped. The report with reply "short" and the one with post "x" are
// dropped, and report id('1') lacks reply and ts, so it reads "" and 0.
TEST(BoardState, TheStaffListsLeaveOutTheOwnerAndBadElements) {
  const json answer = {
      {"mods", {"mia", "quorvel", "Bad Name", 5}},
      {"bans", {{{"user", "bob"}, {"by", "mia"}, {"reason", "spam"}, {"ts", 9}}, {{"user", "bob"}, {"by", ""}}}},
      {"reports",
       {{{"id", id('1')}, {"post", id('9')}, {"by", "alice"}},
        {{"id", id('2')}, {"post", id('9')}, {"reply", id('8')}, {"by", "alice"}, {"reason", "spam"},
         {"title", "T"}, {"author", "bob"}, {"category", id('c')}, {"ts", 4}},
        {{"id", id('3')}, {"post", id('9')}, {"reply", "short"}, {"by", "alice"}},
        {{"id", id('4')}, {"post", "x"}, {"by", "alice"}}}}};
  ForumBoard board;
  applyStaff(board, answer, "quorvel");
  EXPECT_EQ(board.mods, std::vector<std::string>{"mia"});
  ASSERT_EQ(board.bans.size(), 1U);
  EXPECT_EQ(board.bans[0].reason, "spam");
  ASSERT_EQ(board.reports.size(), 2U);
  EXPECT_EQ(board.reports[0].reply, "");
  EXPECT_EQ(board.reports[0].ts, 0);
  EXPECT_EQ(board.reports[1].author, "bob");
  EXPECT_EQ(board.reports[1].category, id('c'));

  // Passing "mia" as owner drops mia and keeps quorvel, so the owner is whichever name the caller
  // passes.
  applyStaff(board, answer, "mia");
  EXPECT_EQ(board.mods, std::vector<std::string>{"quorvel"}) << "the owner is whoever the setting names";
}

// Only a top-level JSON object is accepted, and nesting is limited: 100 nested arrays inside the
// object are refused like text that is not JSON.
TEST(BoardState, OnlyAJsonObjectOfModestDepthIsAnAnswer) {
  EXPECT_TRUE(parseBoardAnswer(R"({"posts":[{"id":"x"}]})"));
  EXPECT_FALSE(parseBoardAnswer("[]"));
  EXPECT_FALSE(parseBoardAnswer("not json"));
  EXPECT_FALSE(parseBoardAnswer(""));
  EXPECT_FALSE(parseBoardAnswer(R"({"posts":)" + std::string(100, '[') + std::string(100, ']') + "}"));
}

// boardErrorText turns banned and forbidden into sentences, while plainBoardError always keeps
// "Board: <code> (HTTP <status>)". Status 0 shows the transport error, and a body that is not JSON
// leaves only the status.
TEST(BoardErrors, BanAndRoleRefusalsAreToldInTheUsersWords) {
  struct Case {
    HttpResponse answer;
    std::string text;
    std::string plain;
  };
  const std::vector<Case> cases = {
      {{403, R"({"error":"banned"})", "", ""}, "You are banned from posting.", "Board: banned (HTTP 403)"},
      {{403, R"({"error":"forbidden"})", "", ""}, "Only the owner or a moderator can do that.",
       "Board: forbidden (HTTP 403)"},
      {{403, R"({"error":"protected_account"})", "", ""}, "Board: protected_account (HTTP 403)",
       "Board: protected_account (HTTP 403)"},
      {{0, "", "could not connect", ""}, "Board: could not connect", "Board: could not connect"},
      {{500, "oops", "", ""}, "Board: HTTP 500", "Board: HTTP 500"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(boardErrorText(c.answer), c.text);
    EXPECT_EQ(plainBoardError(c.answer), c.plain);
  }
}

// The rejected id "not an id" is refused first and the list stays empty. Then 50 valid pins are
// added, each newest at the front. A 51st pin is refused with the list unchanged, pinning one
// again moves it to the front, and unpinning an absent id does nothing.
TEST(Pins, NewestFirstAtMostFiftyAndRepinningMovesToTheFront) {
  std::vector<std::string> pins;
  EXPECT_EQ(test::thrownMessage([&] { changePin(pins, "not an id", true); }), "That post is gone");
  // Thirty 'a's plus a two-digit index make a valid 32-character id, for example i = 7 gives
  // thirty 'a's then "07". That is why single digits get a leading zero.
  for (int i = 0; i < 50; ++i) changePin(pins, std::string(30, 'a') + (i < 10 ? "0" : "") + std::to_string(i), true);
  ASSERT_EQ(pins.size(), 50U);
  EXPECT_EQ(pins.front(), std::string(30, 'a') + "49");
  const std::vector<std::string> full = pins;
  EXPECT_EQ(test::thrownMessage([&] { changePin(pins, id('f'), true); }), "Unpin one before pinning another.");
  EXPECT_EQ(pins, full);
  changePin(pins, full.back(), true);
  EXPECT_EQ(pins.front(), full.back());
  EXPECT_EQ(pins.size(), 50U);
  changePin(pins, id('f'), false);
  EXPECT_EQ(pins.size(), 50U) << "unpinning a post that is not pinned changes nothing";
  changePin(pins, full.front(), false);
  EXPECT_EQ(pins.size(), 49U);
}

// Builds a board with the given role. It holds one report per id on post id('9') by alice, with no
// reply and no reason, as reports already waiting.
ForumBoard staffBoardWith(std::vector<std::string> reportIds, std::string role = "mod") {
  ForumBoard board;
  board.role = std::move(role);
  for (const std::string& reportId : reportIds) board.reports.push_back({reportId, id('9'), "", "alice", "", "", "", "", 0});
  return board;
}

// The first check only primes: three waiting reports give no alerts and reportsPrimed becomes
// true. After that, each new report is told once, and an empty reason is shown as "a report".
TEST(ReportCheck, TheFirstCheckIsSilentAndEachLaterReportIsToldOnce) {
  const std::vector<std::string> seen;
  ForumBoard board = staffBoardWith({id('1'), id('2'), id('3')});
  EXPECT_TRUE(checkNewReports(board, seen).empty());
  EXPECT_TRUE(board.reportsPrimed);

  board.reports.push_back({id('4'), id('9'), id('8'), "bob", "spam", "", "", "", 0});
  board.reports.push_back({id('5'), id('9'), "", "carol", "", "", "", "", 0});
  EXPECT_EQ(checkNewReports(board, seen), (std::vector<std::string>{"Report from @bob: spam", "Report from @carol: a report"}));
  EXPECT_TRUE(checkNewReports(board, seen).empty());
}

// Announcing a report does not read it: the unread count lasts until the reports are read, and
// a report read before any check announced it is not announced afterwards.
TEST(ReportCheck, ReportsStayUnreadUntilReadWhetherAnnouncedOrNot) {
  // seen is the list of read report ids. unseenReportCount counts reports not in it, and
  // checkNewReports never adds to it.
  std::vector<std::string> seen;
  ForumBoard board = staffBoardWith({id('1'), id('2')});
  checkNewReports(board, seen);
  EXPECT_EQ(unseenReportCount(board, seen), 2U) << "reports waiting at start are unread";
  board.reports.push_back({id('3'), id('9'), "", "bob", "spam", "", "", "", 0});
  EXPECT_EQ(checkNewReports(board, seen).size(), 1U);
  EXPECT_EQ(unseenReportCount(board, seen), 3U);
  EXPECT_TRUE(seen.empty()) << "the check never marks a report read";

  // Reading id('4') before any check announces it means the next check stays silent about it.
  seen = {id('1'), id('2'), id('3')};
  EXPECT_EQ(unseenReportCount(board, seen), 0U);
  board.reports.push_back({id('4'), id('9'), "", "carol", "", "", "", "", 0});
  seen.push_back(id('4'));
  EXPECT_TRUE(checkNewReports(board, seen).empty()) << "a report already read is not announced";
}

// The staff lists are emptied while a moderator is banned; reports that come back afterwards
// were announced already and are not told again.
TEST(ReportCheck, ReportsThatLeaveTheListAndComeBackAreNotToldAgain) {
  // Clearing the staff lists and restoring the same reports gives no second alert for id('2'),
  // even though seen stays empty.
  const std::vector<std::string> seen;
  ForumBoard board = staffBoardWith({id('1')});
  checkNewReports(board, seen);
  board.reports.push_back({id('2'), id('9'), "", "bob", "spam", "", "", "", 0});
  EXPECT_EQ(checkNewReports(board, seen).size(), 1U);
  const std::vector<BoardReport> reports = board.reports;
  clearStaff(board);
  EXPECT_TRUE(checkNewReports(board, seen).empty());
  board.reports = reports;
  EXPECT_TRUE(checkNewReports(board, seen).empty());
}

// A user account gets no alert even with reportsPrimed set and a report present, and its read list
// is not touched.
TEST(ReportCheck, AccountsWithoutTheStaffRoleAreNeverTold) {
  std::vector<std::string> seen;
  ForumBoard board = staffBoardWith({id('1')}, "user");
  board.reportsPrimed = true;
  EXPECT_TRUE(checkNewReports(board, seen).empty());
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace halyx
