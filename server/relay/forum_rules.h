// forum_rules.h: the relay's public forums as settings and text rules: who owns them, which
// username is kept for that account, how much they hold and answer, how often an account may
// write, and what a category name, title, post, reply or reason may be.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace halyx {

// The username kept for the forums' owner unless the operator names another.
inline constexpr const char* kDefaultForumOwnerName = "quorvel";

struct ForumPolicy {
  std::string ownerMailbox;                     // the owner's account; empty: the forums have no owner
  std::string ownerName = kDefaultForumOwnerName;  // no other account may take this username
  std::size_t listedPosts = 500;                // posts the forum listing answers, newest first
  std::size_t repliesPerPost = 500;             // replies a post takes
  int writesPerMinute = 10;                     // posts and replies per account
  int reportsPerMinute = 5;                     // reports per account
};

// Caps that no setting changes: they keep the listing and the staff answer small.
inline constexpr std::size_t kMaxForumCategories = 100;
inline constexpr std::size_t kMaxForumModerators = 100;
inline constexpr std::size_t kListedForumBans = 1000;
inline constexpr std::size_t kListedForumReports = 500;
// The largest body of a post or a reply: its longest text with every byte escaped as JSON allows.
inline constexpr std::size_t kForumTextBody = 16 * 1024;
// Accounts whose write and report budgets are tracked at once (full buckets are forgotten).
inline constexpr std::size_t kForumBudgetKeys = 100000;

// Each takes a text as it came and gives it trimmed of spaces, tabs, CR and LF at both ends when
// it then keeps its rule (lengths in bytes; bytes of UTF-8 sequences are allowed), else nothing.

// 3 to 32 ASCII letters, digits, hyphens and spaces, never two spaces in a row.
std::optional<std::string> forumCategoryName(std::string_view text);
// 1 to 100 bytes, none of them 0-31 or 127.
std::optional<std::string> forumTitle(std::string_view text);
// 1 to 4000 bytes, none of them 0-9, 11-31 or 127 (line feeds are allowed).
std::optional<std::string> forumPostBody(std::string_view text);
// 1 to 2000 bytes, none of them 0-9, 11-31 or 127.
std::optional<std::string> forumReplyBody(std::string_view text);
// 1 to 200 bytes, none of them 0-31 or 127: the reason of a report or a ban.
std::optional<std::string> forumReason(std::string_view text);

}  // namespace halyx
