// forum_records.h: what the relay keeps of its public forums: categories, posts, replies, reports
// of posts and replies, moderators and bans. Everything here is plain text that every account
// may read (reports, moderators and bans only the forum's staff); authors are kept by mailbox,
// which decides who may delete what, and by username, which is what readers are shown.
#pragma once

#include <cstdint>
#include <string>

namespace halyx {

struct StoredCategory {
  std::string id;  // 32 lowercase hex characters, like every forum id
  std::string name;
  std::string user;     // creator's username
  std::string mailbox;  // creator's account
  std::int64_t ts = 0;  // milliseconds since the Unix epoch
};

struct StoredPost {
  std::string id;
  std::string category;
  std::string title;
  std::string body;  // empty in the summaries of a listing
  std::string user;
  std::string mailbox;
  std::int64_t ts = 0;
  std::int64_t replies = 0;  // how many replies the post holds (on reads)
};

struct StoredReply {
  std::string id;
  std::string post;
  std::string body;
  std::string user;
  std::string mailbox;
  std::int64_t ts = 0;
};

// A report of a post, or of one of its replies, with a free-text reason.
struct StoredForumReport {
  std::string id;
  std::string post;
  std::string reply;  // empty for a report of the post itself
  std::string user;     // reporter's username
  std::string mailbox;  // reporter's account
  std::string reason;
  std::int64_t ts = 0;
  // Filled on reads: the reported post's title and category, and the reported text's author.
  std::string title;
  std::string category;
  std::string author;
};

struct StoredModerator {
  std::string mailbox;
  std::string user;
};

// An account barred from posting, replying and reporting until a moderator lifts it.
struct StoredBan {
  std::string mailbox;
  std::string user;
  std::string byUser;
  std::string byMailbox;  // decides who may lift the ban
  std::string reason;
  std::int64_t ts = 0;
};

// What became of adding something to the forums.
enum class ForumChange {
  Done,
  Gone,   // what it belongs to (a category, a post, a reply) is not there
  Full,   // the cap on how many there may be is reached
  Taken,  // it is there already: a category's name, a repeated report, a ban, a moderator
};

}  // namespace halyx
