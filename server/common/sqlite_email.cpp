// sqlite_email.cpp: the SQLite tables and statements of the relay's e-mail ids and profile
// pictures, and of the mail store's bindings, codes and sends.
#include <sqlite3.h>

#include "server/common/sqlite_statement.h"
#include "server/common/sqlite_store.h"

namespace halyx {
namespace {

using sql::execute;
using sql::Statement;
using sql::Transaction;

// Created on every open, so a store written before these existed gains them the first time a
// service that has them opens it.
constexpr std::string_view kEmailSchema = R"sql(
CREATE TABLE IF NOT EXISTS email_ids (mailbox TEXT PRIMARY KEY, email_id TEXT NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS profile_pictures (mailbox TEXT PRIMARY KEY, image BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS email_bindings (
  email_id TEXT PRIMARY KEY, address TEXT NOT NULL, mailbox TEXT NOT NULL, device_key BLOB NOT NULL,
  bound_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS email_codes (
  email_id TEXT PRIMARY KEY, hash BLOB NOT NULL, expires_at INTEGER NOT NULL, wrong INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS email_sends (email_id TEXT PRIMARY KEY, sent INTEGER NOT NULL, window_end INTEGER NOT NULL);
)sql";

}  // namespace

void SqliteStore::createEmailTables() { execute(db_, kEmailSchema); }

// Gives mailbox the e-mail id unless another mailbox holds it. A mailbox claiming its own id again
// passes the check. The upsert on mailbox replaces any id the mailbox held before, which frees
// that old id for others.
bool SqliteStore::claimEmailId(const std::string& mailbox, const std::string& emailId) {
  std::lock_guard lock(mutex_);
  Transaction transaction(db_);
  {
    Statement holder(db_, prepare("SELECT mailbox FROM email_ids WHERE email_id = ?"));
    // Returning here never reaches commit(), so the upsert below is not run.
    if (holder.bindText(1, emailId).step() && holder.text(0) != mailbox) return false;
  }
  Statement put(db_, prepare("INSERT INTO email_ids (mailbox, email_id) VALUES (?, ?) "
                             "ON CONFLICT (mailbox) DO UPDATE SET email_id = excluded.email_id"));
  // The UNIQUE constraint on email_id also makes run() fail when the id is taken, and that failure
  // returns false as well.
  if (!put.bindText(1, mailbox).bindText(2, emailId).run()) return false;
  transaction.commit();
  return true;
}

std::optional<std::string> SqliteStore::emailIdOf(const std::string& mailbox) {
  std::lock_guard lock(mutex_);
  Statement select(db_, prepare("SELECT email_id FROM email_ids WHERE mailbox = ?"));
  if (!select.bindText(1, mailbox).step()) return std::nullopt;
  return select.text(0);
}

// Replaces any earlier picture stored for the mailbox.
void SqliteStore::putProfilePicture(const std::string& mailbox, const Bytes& image) {
  std::lock_guard lock(mutex_);
  Statement put(db_, prepare("INSERT INTO profile_pictures (mailbox, image) VALUES (?, ?) "
                             "ON CONFLICT (mailbox) DO UPDATE SET image = excluded.image"));
  put.bindText(1, mailbox).bindBlob(2, image).run();
}

void SqliteStore::dropProfilePicture(const std::string& mailbox) {
  std::lock_guard lock(mutex_);
  runEachWith({"DELETE FROM profile_pictures WHERE mailbox = ?"}, mailbox);
}

// The join with accounts returns a picture only for a mailbox whose account has a non-empty user;
// otherwise it gives nullopt even when a picture is stored. The user name is returned paired with
// the image.
std::optional<std::pair<std::string, Bytes>> SqliteStore::profilePicture(const std::string& mailbox) {
  std::lock_guard lock(mutex_);
  Statement select(db_, prepare("SELECT a.user, p.image FROM profile_pictures p JOIN accounts a ON a.mailbox = p.mailbox "
                                "WHERE p.mailbox = ? AND a.user IS NOT NULL AND a.user <> ''"));
  if (!select.bindText(1, mailbox).step()) return std::nullopt;
  return std::pair{select.text(0), select.blob(1)};
}

// Rebinding an e-mail id overwrites every column of its earlier binding, including address,
// mailbox and device key.
void SqliteStore::putEmailBinding(const StoredEmailBinding& binding) {
  std::lock_guard lock(mutex_);
  Statement put(db_, prepare("INSERT INTO email_bindings (email_id, address, mailbox, device_key, bound_at) "
                             "VALUES (?, ?, ?, ?, ?) ON CONFLICT (email_id) DO UPDATE SET address = excluded.address, "
                             "mailbox = excluded.mailbox, device_key = excluded.device_key, bound_at = excluded.bound_at"));
  put.bindText(1, binding.emailId)
      .bindText(2, binding.address)
      .bindText(3, binding.mailbox)
      .bindBlob(4, binding.deviceKey)
      .bind(5, binding.boundAt)
      .run();
}

std::optional<StoredEmailBinding> SqliteStore::emailBinding(const std::string& emailId) {
  std::lock_guard lock(mutex_);
  Statement select(db_, prepare("SELECT address, mailbox, device_key, bound_at FROM email_bindings WHERE email_id = ?"));
  if (!select.bindText(1, emailId).step()) return std::nullopt;
  return StoredEmailBinding{emailId, select.text(0), select.text(1), select.blob(2), select.integer(3)};
}

// Counts sends per e-mail id in fixed windows. Expired windows of every id are swept first, then a
// send is refused once sent reaches maxSends. window_end is set only when the row is created, so
// sends inside a window do not extend it. Example: windowMs 3600000, maxSends 3, first send at now
// 0; a fourth call before 3600000 returns false, and the first call at 3600000 or later finds the
// row swept and starts a new window with sent 1.
bool SqliteStore::takeEmailSend(const std::string& emailId, std::int64_t now, std::int64_t windowMs, int maxSends) {
  std::lock_guard lock(mutex_);
  Transaction transaction(db_);
  Statement sweep(db_, prepare("DELETE FROM email_sends WHERE window_end <= ?"));
  sweep.bind(1, now).run();
  {
    Statement select(db_, prepare("SELECT sent FROM email_sends WHERE email_id = ?"));
    // commit() is not reached on this path.
    if (select.bindText(1, emailId).step() && select.integer(0) >= maxSends) return false;
  }
  Statement count(db_, prepare("INSERT INTO email_sends (email_id, sent, window_end) VALUES (?, 1, ?) "
                               "ON CONFLICT (email_id) DO UPDATE SET sent = sent + 1"));
  count.bindText(1, emailId).bind(2, now + windowMs).run();
  transaction.commit();
  return true;
}

// A new code replaces the old hash, expiry and wrong-guess count together, so the count restarts
// at code.wrong.
void SqliteStore::putEmailCode(const std::string& emailId, const StoredEmailCode& code) {
  std::lock_guard lock(mutex_);
  Statement put(db_, prepare("INSERT INTO email_codes (email_id, hash, expires_at, wrong) VALUES (?, ?, ?, ?) "
                             "ON CONFLICT (email_id) DO UPDATE SET hash = excluded.hash, "
                             "expires_at = excluded.expires_at, wrong = excluded.wrong"));
  put.bindText(1, emailId).bindBlob(2, code.hash).bind(3, code.expiresAt).bind(4, code.wrong).run();
}

std::optional<StoredEmailCode> SqliteStore::emailCode(const std::string& emailId) {
  std::lock_guard lock(mutex_);
  Statement select(db_, prepare("SELECT hash, expires_at, wrong FROM email_codes WHERE email_id = ?"));
  if (!select.bindText(1, emailId).step()) return std::nullopt;
  return StoredEmailCode{select.blob(0), select.integer(1), static_cast<int>(select.integer(2))};
}

// When no code row exists for the id, nothing is updated.
void SqliteStore::countWrongEmailCode(const std::string& emailId) {
  std::lock_guard lock(mutex_);
  runEachWith({"UPDATE email_codes SET wrong = wrong + 1 WHERE email_id = ?"}, emailId);
}

// True only when a code row existed and was removed, since sqlite3_changes reports the rows
// deleted by the DELETE just run.
bool SqliteStore::dropEmailCode(const std::string& emailId) {
  std::lock_guard lock(mutex_);
  runEachWith({"DELETE FROM email_codes WHERE email_id = ?"}, emailId);
  return sqlite3_changes(db_) > 0;
}

}  // namespace halyx
