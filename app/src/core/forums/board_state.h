// board_state.h: the public forum board as this account last read it from the hosted relay
// (categories, post summaries with the details of posts that were opened, the account's role and
// ban, and the staff lists), and the readers that turn the relay's answers into it. Nothing here
// is saved; pins and the reports already announced live in the account model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace halyx {

struct BoardCategory {
  std::string id;
  std::string name;
  std::string by;  // the creator's username
  std::int64_t ts = 0;
};

struct BoardReply {
  std::string id;
  std::string by;
  std::string body;
  std::int64_t ts = 0;
};

struct BoardPost {
  std::string id;
  std::string category;
  std::string title;
  std::string body;  // present once the post was opened
  std::string by;
  std::int64_t ts = 0;
  int replyCount = 0;
  // The body and replies are present and there are exactly replyCount replies.
  bool detailLoaded = false;
  std::vector<BoardReply> replies;  // oldest first
};

struct BoardBan {
  std::string user;
  std::string by;  // who banned
  std::string reason;
  std::int64_t ts = 0;
};

struct BoardReport {
  std::string id;
  std::string post;
  std::string reply;  // empty for a report on the post itself
  std::string by;     // the reporter
  std::string reason;
  std::string title;   // of the post
  std::string author;  // of the reported text
  std::string category;
  std::int64_t ts = 0;
};

struct ForumBoard {
  std::vector<BoardCategory> categories;  // in the relay's order
  std::vector<BoardPost> posts;           // in the relay's order
  std::string role = "user";              // "owner", "mod" or "user"
  bool banned = false;                    // this account may not post, reply or report
  std::string openPostId;                 // the post being read; empty when none
  // The staff lists: filled only for the owner and moderators.
  std::vector<std::string> mods;
  std::vector<BoardBan> bans;
  std::vector<BoardReport> reports;
  bool reportsPrimed = false;  // the first report check since start has run
  // Reports already announced (or taken as known by the first check) in this run. Whether a
  // report was read is the account's own record, kept apart so the staff's count of unread
  // reports lasts until they open the reports.
  std::vector<std::string> announcedReports;
};

// The role is "owner" or "mod" (whether banned or not).
bool hasStaffRole(const ForumBoard& board);
// A moderator who may act as one now: staff role and not banned.
bool isForumModerator(const ForumBoard& board);
// The post `id` in the list, or null.
const BoardPost* findBoardPost(const ForumBoard& board, const std::string& id);

// The JSON object of a relay answer's body; nothing for text that is not a JSON object or that
// nests deeper than any board answer does.
std::optional<nlohmann::json> parseBoardAnswer(std::string_view body);

// Rebuilds categories, posts, role and ban from the answer of "GET /v1/board" (an object).
// Elements without a valid id or author are skipped; a post whose details were loaded keeps its
// body and replies, marked loaded only while its reply count is unchanged. Any role other than
// "owner" and "mod" reads as "user". A member of the wrong type reads as missing.
void applyBoardList(ForumBoard& board, const nlohmann::json& answer);

// A whole post as "GET /v1/board/posts/<id>" and creating a post answer it, with only the
// replies that have a valid id and author. Nothing when the id is invalid or the author is no
// valid username. A member of the wrong type reads as missing.
std::optional<BoardPost> readBoardPost(const nlohmann::json& answer);

// Puts a read post in place of the entry with its id, or at the front when there is none.
void storeOpenedPost(ForumBoard& board, BoardPost post);

// A created category as the relay answers it: "id", "name", "by" and "ts" all required.
std::optional<BoardCategory> readCreatedCategory(const nlohmann::json& answer);

// Rebuilds mods, bans and reports from the answer of "GET /v1/board/staff" (an object), leaving
// `owner` out of the moderators. A member of the wrong type reads as missing.
void applyStaff(ForumBoard& board, const nlohmann::json& answer, const std::string& owner);

// Empties the three staff lists.
void clearStaff(ForumBoard& board);

}  // namespace halyx
