// board_state.cpp: reading the relay's board answers into the board state.
#include "core/forums/board_state.h"

#include <algorithm>
#include <limits>
#include <map>

#include "core/account/names.h"
#include "core/wire/json_depth.h"
#include "core/wire/json_fields.h"

namespace halyx {
namespace {

using nlohmann::json;

// Board answers nest three deep (answer, list, element); a little room beyond that.
constexpr int kMaxBoardDepth = 8;

// A missing or non-text member reads as an empty string.
std::string text(const json& object, std::string_view name) {
  return wire::textField(object, name).value_or("");
}

// A missing or non-integer member reads as 0.
std::int64_t number(const json& object, std::string_view name) { return wire::int64Field(object, name).value_or(0); }

bool validId(const json& object, std::string_view name) { return isValidMailboxCode(text(object, name)); }

bool validUser(const json& object, std::string_view name) { return isValidUsername(text(object, name)); }

// The elements of the array `name`; none when it is missing or not an array.
const json& elements(const json& object, std::string_view name) {
  // A static empty array lets the function return a reference that outlives the call, so callers
  // can loop over a missing list without a copy.
  static const json kNone = json::array();
  const auto found = object.find(name);
  if (found == object.end() || !found->is_array()) return kNone;
  return *found;
}

int replyCountOf(const json& object) {
  const std::int64_t count = number(object, "replies");
  // Clamped before narrowing so the cast cannot wrap: -3 becomes 0, and 5000000000 becomes
  // 2147483647 with a 32-bit int.
  return static_cast<int>(std::clamp<std::int64_t>(count, 0, std::numeric_limits<int>::max()));
}

std::string roleOf(const json& answer) {
  const std::string role = text(answer, "role");
  // Anything but the two staff roles, including a missing member, reads as "user", so hasStaffRole
  // is true only for a role the relay named.
  return role == "owner" || role == "mod" ? role : "user";
}

bool flag(const json& object, std::string_view name) {
  const auto found = object.find(name);
  // Only a JSON true counts; the string "true" or the number 1 reads as false.
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

// Leaves body, replies and detailLoaded at their defaults; carryDetails or readBoardPost fill
// them.
BoardPost postSummary(const json& element) {
  BoardPost post;
  post.id = text(element, "id");
  post.category = text(element, "category");
  post.title = text(element, "title");
  post.by = text(element, "by");
  post.ts = number(element, "ts");
  post.replyCount = replyCountOf(element);
  return post;
}

// Carries the body and replies of a post read before over to its new summary.
void carryDetails(BoardPost& post, const std::map<std::string, BoardPost>& previous) {
  const auto found = previous.find(post.id);
  // Posts never opened, or new since the last list, keep their empty defaults.
  if (found == previous.end() || !found->second.detailLoaded) return;
  post.body = found->second.body;
  post.replies = found->second.replies;
  // The kept text stays, but a changed count clears the mark: a post opened with 3 replies and now
  // listed with 4 gets detailLoaded false.
  post.detailLoaded = static_cast<int>(post.replies.size()) == post.replyCount;
}

}  // namespace

bool hasStaffRole(const ForumBoard& board) { return board.role == "owner" || board.role == "mod"; }

bool isForumModerator(const ForumBoard& board) { return hasStaffRole(board) && !board.banned; }

const BoardPost* findBoardPost(const ForumBoard& board, const std::string& id) {
  const auto found = std::find_if(board.posts.begin(), board.posts.end(),
                                  [&id](const BoardPost& post) { return post.id == id; });
  return found == board.posts.end() ? nullptr : &*found;
}

std::optional<json> parseBoardAnswer(std::string_view body) {
  if (!wire::jsonDepthWithin(body, kMaxBoardDepth)) return std::nullopt;
  json answer = json::parse(body, nullptr, false);
  if (!answer.is_object()) return std::nullopt;
  return answer;
}

void applyBoardList(ForumBoard& board, const json& answer) {
  std::map<std::string, BoardPost> previous;
  // Moves every current post into a map by id before the clear; with duplicate ids, emplace keeps
  // the first.
  for (BoardPost& post : board.posts) previous.emplace(post.id, std::move(post));
  board.categories.clear();
  board.posts.clear();
  for (const json& element : elements(answer, "categories")) {
    // Only the id and the creator are checked; the name is taken as it comes.
    if (!element.is_object() || !validId(element, "id") || !validUser(element, "by")) continue;
    board.categories.push_back({text(element, "id"), text(element, "name"), text(element, "by"), number(element, "ts")});
  }
  for (const json& element : elements(answer, "posts")) {
    // A post is kept even when its category is not among the categories read.
    if (!element.is_object() || !validId(element, "id") || !validId(element, "category") || !validUser(element, "by")) {
      continue;
    }
    BoardPost post = postSummary(element);
    carryDetails(post, previous);
    board.posts.push_back(std::move(post));
  }
  // Role and ban are read last; a missing "banned" clears a ban that was read before.
  board.role = roleOf(answer);
  board.banned = flag(answer, "banned");
}

std::optional<BoardPost> readBoardPost(const json& answer) {
  // Unlike the list reader, this does not check the category id.
  if (!validId(answer, "id") || !validUser(answer, "by")) return std::nullopt;
  BoardPost post = postSummary(answer);
  post.body = text(answer, "body");
  for (const json& element : elements(answer, "replies")) {
    if (!element.is_object() || !validId(element, "id") || !validUser(element, "by")) continue;
    post.replies.push_back({text(element, "id"), text(element, "by"), text(element, "body"), number(element, "ts")});
  }
  // The count is the number of replies kept, not the listed count, so skipped replies lower it and
  // detailLoaded stays true to it.
  post.replyCount = static_cast<int>(post.replies.size());
  post.detailLoaded = true;
  return post;
}

void storeOpenedPost(ForumBoard& board, BoardPost post) {
  const auto found = std::find_if(board.posts.begin(), board.posts.end(),
                                  [&post](const BoardPost& entry) { return entry.id == post.id; });
  if (found != board.posts.end()) {
    *found = std::move(post);
  } else {
    // A post that is not in the list, such as one just created, goes first.
    board.posts.insert(board.posts.begin(), std::move(post));
  }
}

std::optional<BoardCategory> readCreatedCategory(const json& answer) {
  const auto id = wire::textField(answer, "id");
  const auto name = wire::textField(answer, "name");
  const auto by = wire::textField(answer, "by");
  const auto ts = wire::int64Field(answer, "ts");
  // Stricter than the list reader: any missing member refuses the whole category, though "by" is
  // not checked as a username.
  if (!id || !name || !by || !ts || !isValidMailboxCode(*id)) return std::nullopt;
  return BoardCategory{*id, *name, *by, *ts};
}

void applyStaff(ForumBoard& board, const json& answer, const std::string& owner) {
  // Cleared first, so a list missing from the answer ends up empty rather than stale.
  clearStaff(board);
  for (const json& element : elements(answer, "mods")) {
    if (!element.is_string()) continue;
    const std::string user = element.get<std::string>();
    // Invalid names and the owner are dropped without an error.
    if (isValidUsername(user) && user != owner) board.mods.push_back(user);
  }
  for (const json& element : elements(answer, "bans")) {
    if (!element.is_object() || !validUser(element, "user") || !validUser(element, "by")) continue;
    board.bans.push_back({text(element, "user"), text(element, "by"), text(element, "reason"), number(element, "ts")});
  }
  for (const json& element : elements(answer, "reports")) {
    if (!element.is_object() || !validId(element, "id") || !validId(element, "post") || !validUser(element, "by")) {
      continue;
    }
    const std::string reply = text(element, "reply");
    // An empty reply is a report on the post itself; a non-empty one must be a valid id, or the
    // report is skipped.
    if (!reply.empty() && !isValidMailboxCode(reply)) continue;
    board.reports.push_back({text(element, "id"), text(element, "post"), reply, text(element, "by"),
                             text(element, "reason"), text(element, "title"), text(element, "author"),
                             text(element, "category"), number(element, "ts")});
  }
}

// reportsPrimed and announcedReports are left as they are.
void clearStaff(ForumBoard& board) {
  board.mods.clear();
  board.bans.clear();
  board.reports.clear();
}

}  // namespace halyx
