// sqlite_forums.cpp: the SQLite tables and statements of the relay's public forums.
#include <sqlite3.h>

#include "server/common/sqlite_statement.h"
#include "server/common/sqlite_store.h"

namespace halyx {
namespace {

using sql::execute;
using sql::Statement;
using sql::Transaction;

// Created on every open, so a store written before the forums existed gains them the first time
// a relay that has them opens it. `seq` keeps the order things arrived in.
constexpr std::string_view kForumSchema = R"sql(
CREATE TABLE IF NOT EXISTS forum_categories (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, name TEXT NOT NULL, name_key TEXT NOT NULL UNIQUE,
  user TEXT NOT NULL, mailbox TEXT NOT NULL, ts INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS forum_posts (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, category TEXT NOT NULL, title TEXT NOT NULL,
  body TEXT NOT NULL, user TEXT NOT NULL, mailbox TEXT NOT NULL, ts INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS forum_posts_category ON forum_posts (category);
CREATE TABLE IF NOT EXISTS forum_replies (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, post TEXT NOT NULL, body TEXT NOT NULL,
  user TEXT NOT NULL, mailbox TEXT NOT NULL, ts INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS forum_replies_post ON forum_replies (post, seq);
CREATE TABLE IF NOT EXISTS forum_reports (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, post TEXT NOT NULL, reply TEXT NOT NULL,
  user TEXT NOT NULL, mailbox TEXT NOT NULL, reason TEXT NOT NULL, ts INTEGER NOT NULL,
  UNIQUE (mailbox, post, reply));
CREATE INDEX IF NOT EXISTS forum_reports_post ON forum_reports (post, reply);
CREATE TABLE IF NOT EXISTS forum_moderators (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, mailbox TEXT NOT NULL UNIQUE, user TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS forum_bans (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, mailbox TEXT NOT NULL UNIQUE, user TEXT NOT NULL, by_user TEXT NOT NULL,
  by_mailbox TEXT NOT NULL, reason TEXT NOT NULL, ts INTEGER NOT NULL);
)sql";

// Category names compare without regard to the case of their ASCII letters.
std::string nameKey(std::string name) {
  // Only the 26 ASCII capitals are folded; every other byte, including those of UTF-8 letters,
  // passes through unchanged. "News" and "NEWS" thus share the key "news", while accented capitals
  // stay distinct.
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

// Maps the columns id, body, user, mailbox and ts of a forum_replies row. The post id comes from
// the caller because those queries do not select it.
StoredReply replyRow(const Statement& row, const std::string& post) {
  return {row.text(0), post, row.text(1), row.text(2), row.text(3), row.integer(4)};
}

// The column order matches the forum_bans SELECTs below: mailbox, user, by_user, by_mailbox,
// reason, ts.
StoredBan banRow(const Statement& row) {
  return {row.text(0), row.text(1), row.text(2), row.text(3), row.text(4), row.integer(5)};
}

}  // namespace

void SqliteStore::createForumTables() { execute(db_, kForumSchema); }

// Oldest category first, by seq.
std::vector<StoredCategory> SqliteStore::forumCategories() {
  std::lock_guard lock(mutex_);
  Statement select(db_, prepare("SELECT id, name, user, mailbox, ts FROM forum_categories ORDER BY seq"));
  std::vector<StoredCategory> categories;
  while (select.step()) {
    categories.push_back({select.text(0), select.text(1), select.text(2), select.text(3), select.integer(4)});
  }
  return categories;
}

// The name is checked before the count, so a taken name answers Taken even when the forum is full.
// The UNIQUE name_key column backs that check inside the table, and neither early return reaches
// commit().
ForumChange SqliteStore::addForumCategory(const StoredCategory& category, std::size_t maxCategories) {
  std::lock_guard lock(mutex_);
  Transaction transaction(db_);
  {
    Statement taken(db_, prepare("SELECT 1 FROM forum_categories WHERE name_key = ?"));
    if (taken.bindText(1, nameKey(category.name)).step()) return ForumChange::Taken;
  }
  {
    Statement count(db_, prepare("SELECT COUNT(*) FROM forum_categories"));
    count.step();
    if (static_cast<std::size_t>(count.integer(0)) >= maxCategories) return ForumChange::Full;
  }
  Statement insert(db_, prepare("INSERT INTO forum_categories (id, name, name_key, user, mailbox, ts) "
                                "VALUES (?, ?, ?, ?, ?, ?)"));
  insert.bindText(1, category.id).bindText(2, category.name).bindText(3, nameKey(category.name));
  // Given that name_key passed the check above, a failing run() here means the category id is
  // already used.
  if (!insert.bindText(4, category.user).bindText(5, category.mailbox).bind(6, category.ts).run()) {
    sql::fail(db_, "forum category id already used");
  }
  transaction.commit();
  return ForumChange::Done;
}

// Reports, replies and posts of the category are deleted before the category row, since all three
// are found through forum_posts. sqlite3_changes counts the last statement, the category delete,
// so the result tells whether the category existed.
bool SqliteStore::deleteForumCategory(const std::string& id) {
  std::lock_guard lock(mutex_);
  Transaction transaction(db_);
  runEachWith({"DELETE FROM forum_reports WHERE post IN (SELECT id FROM forum_posts WHERE category = ?)",
               "DELETE FROM forum_replies WHERE post IN (SELECT id FROM forum_posts WHERE category = ?)",
               "DELETE FROM forum_posts WHERE category = ?", "DELETE FROM forum_categories WHERE id = ?"},
              id);
  const bool deleted = sqlite3_changes(db_) == 1;
  transaction.commit();
  return deleted;
}

// Returns the newest maxPosts posts first. Each entry leaves body empty and carries a reply count
// from a correlated subquery instead.
std::vector<StoredPost> SqliteStore::forumPosts(std::size_t maxPosts) {
  std::lock_guard lock(mutex_);
  Statement select(db_, prepare("SELECT p.id, p.category, p.title, p.user, p.mailbox, p.ts, "
                                "(SELECT COUNT(*) FROM forum_replies r WHERE r.post = p.id) "
                                "FROM forum_posts p ORDER BY p.seq DESC LIMIT ?"));
  select.bind(1, static_cast<std::int64_t>(maxPosts));
  std::vector<StoredPost> posts;
  while (select.step()) {
    posts.push_back({select.text(0), select.text(1), select.text(2), std::string(), select.text(3), select.text(4),
                     select.integer(5), select.integer(6)});
  }
  return posts;
}

// Unlike the list from forumPosts, this carries the post body.
std::optional<StoredPost> SqliteStore::forumPost(const std::string& id) {
  std::lock_guard lock(mutex_);
  Statement select(db_, prepare("SELECT p.category, p.title, p.body, p.user, p.mailbox, p.ts, "
                                "(SELECT COUNT(*) FROM forum_replies r WHERE r.post = p.id) "
                                "FROM forum_posts p WHERE p.id = ?"));
  if (!select.bindText(1, id).step()) return std::nullopt;
  return StoredPost{id,          select.text(0), select.text(1),    select.text(2), select.text(3),
                    select.text(4), select.integer(5), select.integer(6)};
}

// INSERT ... SELECT ... WHERE EXISTS checks the category and inserts in one statement, so no
// transaction is needed. A missing category inserts zero rows and gives Gone, while a failed run()
// means the post id is already used.
ForumChange SqliteStore::addForumPost(const StoredPost& post) {
  std::lock_guard lock(mutex_);
  Statement insert(db_, prepare("INSERT INTO forum_posts (id, category, title, body, user, mailbox, ts) "
                                "SELECT ?, ?, ?, ?, ?, ?, ? WHERE EXISTS (SELECT 1 FROM forum_categories WHERE id = ?)"));
  insert.bindText(1, post.id).bindText(2, post.category).bindText(3, post.title).bindText(4, post.body);
  insert.bindText(5, post.user).bindText(6, post.mailbox).bind(7, post.ts).bindText(8, post.category);
  if (!insert.run()) sql::fail(db_, "forum post id already used");
  return sqlite3_changes(db_) == 1 ? ForumChange::Done : ForumChange::Gone;
}

// Reports and replies go before the post, and deleted reads sqlite3_changes from the post delete,
// the last one run.
bool SqliteStore::deleteForumPost(const std::string& id) {
  std::lock_guard lock(mutex_);
  Transaction transaction(db_);
  runEachWith({"DELETE FROM forum_reports WHERE post = ?", "DELETE FROM forum_replies WHERE post = ?",
               "DELETE FROM forum_posts WHERE id = ?"},
              id);
  const bool deleted = sqlite3_changes(db_) == 1;
  transaction.commit();
  return deleted;
}

// Oldest reply first, by seq.
std::vector<StoredReply> SqliteStore::forumReplies(const std::string& post) {
  std::lock_guard lock(mutex_);
  Statement select(db_, prepare("SELECT id, body, user, mailbox, ts FROM forum_replies WHERE post = ? ORDER BY seq"));
  select.bindText(1, post);
  std::vector<StoredReply> replies;
  while (select.step()) replies.push_back(replyRow(select, post));
  return replies;
}

std::optional<StoredReply> SqliteStore::forumReply(const std::string& post, const std::string& id) {
  std::lock_guard lock(mutex_);
  Statement select(db_, prepare("SELECT id, body, user, mailbox, ts FROM forum_replies WHERE post = ? AND id = ?"));
  if (!select.bindText(1, post).bindText(2, id).step()) return std::nullopt;
  return replyRow(select, post);
}

// Refuses a reply to a missing post with Gone, or to a post already holding maxReplies replies
// with Full. Example: maxReplies 100 with 100 stored replies gives Full.
ForumChange SqliteStore::addForumReply(const StoredReply& reply, std::size_t maxReplies) {
  std::lock_guard lock(mutex_);
  Transaction transaction(db_);
  {
    Statement post(db_, prepare("SELECT 1 FROM forum_posts WHERE id = ?"));
    if (!post.bindText(1, reply.post).step()) return ForumChange::Gone;
  }
  {
    Statement count(db_, prepare("SELECT COUNT(*) FROM forum_replies WHERE post = ?"));
    count.bindText(1, reply.post).step();
    if (static_cast<std::size_t>(count.integer(0)) >= maxReplies) return ForumChange::Full;
  }
  Statement insert(db_, prepare("INSERT INTO forum_replies (id, post, body, user, mailbox, ts) VALUES (?, ?, ?, ?, ?, ?)"));
  insert.bindText(1, reply.id).bindText(2, reply.post).bindText(3, reply.body).bindText(4, reply.user);
  if (!insert.bindText(5, reply.mailbox).bind(6, reply.ts).run()) sql::fail(db_, "forum reply id already used");
  transaction.commit();
  return ForumChange::Done;
}

bool SqliteStore::deleteForumReply(const std::string& post, const std::string& id) {
  std::lock_guard lock(mutex_);
  Transaction transaction(db_);
  Statement reports(db_, prepare("DELETE FROM forum_reports WHERE post = ? AND reply = ?"));
  reports.bindText(1, post).bindText(2, id).run();
  Statement reply(db_, prepare("DELETE FROM forum_replies WHERE post = ? AND id = ?"));
  reply.bindText(1, post).bindText(2, id).run();
  // deleted reflects only the reply row, not the reports removed before it.
  const bool deleted = sqlite3_changes(db_) == 1;
  transaction.commit();
  return deleted;
}

// An empty reply means the report concerns the post itself; otherwise the reply must exist under
// that post. Each mailbox may report a given post and reply once. A repeat gives Taken, backed by
// UNIQUE (mailbox, post, reply).
ForumChange SqliteStore::addForumReport(const StoredForumReport& report) {
  std::lock_guard lock(mutex_);
  Transaction transaction(db_);
  {
    Statement post(db_, prepare("SELECT 1 FROM forum_posts WHERE id = ?"));
    if (!post.bindText(1, report.post).step()) return ForumChange::Gone;
  }
  if (!report.reply.empty()) {
    Statement reply(db_, prepare("SELECT 1 FROM forum_replies WHERE post = ? AND id = ?"));
    if (!reply.bindText(1, report.post).bindText(2, report.reply).step()) return ForumChange::Gone;
  }
  {
    Statement repeat(db_, prepare("SELECT 1 FROM forum_reports WHERE mailbox = ? AND post = ? AND reply = ?"));
    if (repeat.bindText(1, report.mailbox).bindText(2, report.post).bindText(3, report.reply).step()) {
      return ForumChange::Taken;
    }
  }
  Statement insert(db_, prepare("INSERT INTO forum_reports (id, post, reply, user, mailbox, reason, ts) "
                                "VALUES (?, ?, ?, ?, ?, ?, ?)"));
  insert.bindText(1, report.id).bindText(2, report.post).bindText(3, report.reply).bindText(4, report.user);
  insert.bindText(5, report.mailbox).bindText(6, report.reason).bind(7, report.ts);
  if (!insert.run()) sql::fail(db_, "forum report id already used");
  transaction.commit();
  return ForumChange::Done;
}

// Returns the newest reports first. The inner join drops reports whose post is gone; the LEFT JOIN
// keeps post reports, which have no reply row. The CASE gives the author of the reported item: the
// post's user for an empty reply, otherwise the reply's user.
std::vector<StoredForumReport> SqliteStore::forumReports(std::size_t maxReports) {
  std::lock_guard lock(mutex_);
  Statement select(db_, prepare("SELECT f.id, f.post, f.reply, f.user, f.mailbox, f.reason, f.ts, p.title, p.category, "
                                "CASE WHEN f.reply = '' THEN p.user ELSE r.user END "
                                "FROM forum_reports f JOIN forum_posts p ON p.id = f.post "
                                "LEFT JOIN forum_replies r ON r.post = f.post AND r.id = f.reply "
                                "ORDER BY f.seq DESC LIMIT ?"));
  select.bind(1, static_cast<std::int64_t>(maxReports));
  std::vector<StoredForumReport> reports;
  while (select.step()) {
    reports.push_back({select.text(0), select.text(1), select.text(2), select.text(3), select.text(4), select.text(5),
                       select.integer(6), select.text(7), select.text(8), select.text(9)});
  }
  return reports;
}

std::vector<StoredModerator> SqliteStore::forumModerators() {
  std::lock_guard lock(mutex_);
  Statement select(db_, prepare("SELECT mailbox, user FROM forum_moderators ORDER BY seq"));
  std::vector<StoredModerator> moderators;
  while (select.step()) moderators.push_back({select.text(0), select.text(1)});
  return moderators;
}

bool SqliteStore::isForumModerator(const std::string& mailbox) {
  std::lock_guard lock(mutex_);
  Statement select(db_, prepare("SELECT 1 FROM forum_moderators WHERE mailbox = ?"));
  return select.bindText(1, mailbox).step();
}

// Taken is checked before Full, so an existing moderator is reported as Taken even at the cap.
// Neither early return reaches commit().
ForumChange SqliteStore::addForumModerator(const StoredModerator& moderator, std::size_t maxModerators) {
  std::lock_guard lock(mutex_);
  Transaction transaction(db_);
  {
    Statement known(db_, prepare("SELECT 1 FROM forum_moderators WHERE mailbox = ?"));
    if (known.bindText(1, moderator.mailbox).step()) return ForumChange::Taken;
  }
  {
    Statement count(db_, prepare("SELECT COUNT(*) FROM forum_moderators"));
    count.step();
    if (static_cast<std::size_t>(count.integer(0)) >= maxModerators) return ForumChange::Full;
  }
  Statement insert(db_, prepare("INSERT INTO forum_moderators (mailbox, user) VALUES (?, ?)"));
  insert.bindText(1, moderator.mailbox).bindText(2, moderator.user).run();
  transaction.commit();
  return ForumChange::Done;
}

bool SqliteStore::removeForumModerator(const std::string& mailbox) {
  std::lock_guard lock(mutex_);
  Statement remove(db_, prepare("DELETE FROM forum_moderators WHERE mailbox = ?"));
  remove.bindText(1, mailbox).run();
  // True only when a row for the mailbox was deleted.
  return sqlite3_changes(db_) == 1;
}

std::optional<StoredBan> SqliteStore::forumBan(const std::string& mailbox) {
  std::lock_guard lock(mutex_);
  Statement select(db_, prepare("SELECT mailbox, user, by_user, by_mailbox, reason, ts FROM forum_bans WHERE mailbox = ?"));
  if (!select.bindText(1, mailbox).step()) return std::nullopt;
  return banRow(select);
}

// Returns the newest bans first, capped at maxBans.
std::vector<StoredBan> SqliteStore::forumBans(std::size_t maxBans) {
  std::lock_guard lock(mutex_);
  Statement select(db_, prepare("SELECT mailbox, user, by_user, by_mailbox, reason, ts FROM forum_bans "
                                "ORDER BY seq DESC LIMIT ?"));
  select.bind(1, static_cast<std::int64_t>(maxBans));
  std::vector<StoredBan> bans;
  while (select.step()) bans.push_back(banRow(select));
  return bans;
}

ForumChange SqliteStore::addForumBan(const StoredBan& ban) {
  std::lock_guard lock(mutex_);
  Statement insert(db_, prepare("INSERT INTO forum_bans (mailbox, user, by_user, by_mailbox, reason, ts) "
                                "VALUES (?, ?, ?, ?, ?, ?)"));
  insert.bindText(1, ban.mailbox).bindText(2, ban.user).bindText(3, ban.byUser).bindText(4, ban.byMailbox);
  // forum_bans.mailbox is UNIQUE, so banning an already banned mailbox makes run() fail, which is
  // reported as Taken; the earlier ban and its reason stay.
  return insert.bindText(5, ban.reason).bind(6, ban.ts).run() ? ForumChange::Done : ForumChange::Taken;
}

// A ban is lifted only together with the by_mailbox it was stored with; any other byMailbox
// matches no row and gives false.
bool SqliteStore::removeForumBan(const std::string& mailbox, const std::string& byMailbox) {
  std::lock_guard lock(mutex_);
  Statement remove(db_, prepare("DELETE FROM forum_bans WHERE mailbox = ? AND by_mailbox = ?"));
  remove.bindText(1, mailbox).bindText(2, byMailbox).run();
  return sqlite3_changes(db_) == 1;
}

}  // namespace halyx
