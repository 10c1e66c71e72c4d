// forum_rules.h: the relay's public forums as settings: who owns them, which username is kept for
// that account, how much they hold and answer and how often an account may write. What a category
// name, title, post, reply or reason may be is the client's rule too (core/forums/board_text.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/forums/board_text.h"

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

}  // namespace halyx
