// sqlite_store.cpp: the SQLite tables and statements of the Store.
#include "server/common/sqlite_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "server/common/sqlite_statement.h"

namespace halyx {
namespace {

using sql::execute;
using sql::fail;
using sql::Statement;
using sql::Transaction;

// Every CREATE here uses IF NOT EXISTS, so running the schema on each open leaves an existing
// store's tables and rows as they are. The constructor runs it before migrateDevices, which needs
// account_devices, device_owners, tokens and link_offers to exist.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS tunnel_keys (
  id INTEGER PRIMARY KEY, public_key BLOB NOT NULL, secret_key BLOB NOT NULL,
  created_at INTEGER NOT NULL, use_until INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS tunnel_calls (enc BLOB PRIMARY KEY, keep_until INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS tunnel_calls_keep ON tunnel_calls (keep_until);
CREATE TABLE IF NOT EXISTS accounts (
  mailbox TEXT PRIMARY KEY, aik BLOB NOT NULL, version INTEGER NOT NULL, user TEXT UNIQUE,
  list_json TEXT NOT NULL, verifier_key BLOB);
CREATE TABLE IF NOT EXISTS account_devices (
  mailbox TEXT NOT NULL, device TEXT NOT NULL, dsk BLOB NOT NULL, position INTEGER NOT NULL,
  PRIMARY KEY (mailbox, device));
CREATE INDEX IF NOT EXISTS account_devices_device ON account_devices (device);
CREATE TABLE IF NOT EXISTS device_owners (device TEXT PRIMARY KEY, mailbox TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS prekeys (
  mailbox TEXT NOT NULL, device TEXT NOT NULL, blob_json TEXT NOT NULL, PRIMARY KEY (mailbox, device));
CREATE TABLE IF NOT EXISTS account_records (
  mailbox TEXT NOT NULL, kind TEXT NOT NULL, record_json TEXT NOT NULL, PRIMARY KEY (mailbox, kind));
CREATE TABLE IF NOT EXISTS tokens (
  hash BLOB PRIMARY KEY, device TEXT NOT NULL, mailbox TEXT NOT NULL, expires_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS tokens_expiry ON tokens (expires_at);
CREATE TABLE IF NOT EXISTS pin_tries (user TEXT PRIMARY KEY, wrong INTEGER NOT NULL, window_end INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS link_offers (
  code TEXT PRIMARY KEY, link_id_hash BLOB NOT NULL UNIQUE, name TEXT NOT NULL, dsk BLOB NOT NULL,
  expires_at INTEGER NOT NULL, done INTEGER NOT NULL, mailbox TEXT NOT NULL, note TEXT NOT NULL,
  list_json TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT, device TEXT NOT NULL, stored_at INTEGER NOT NULL, size INTEGER NOT NULL,
  blob BLOB NOT NULL);
CREATE INDEX IF NOT EXISTS messages_queue ON messages (device, id, size);
CREATE INDEX IF NOT EXISTS messages_age ON messages (stored_at);
CREATE TABLE IF NOT EXISTS message_drops (device TEXT PRIMARY KEY, dropped INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS reports (
  id INTEGER PRIMARY KEY AUTOINCREMENT, reporter TEXT NOT NULL, reported TEXT NOT NULL, reason TEXT NOT NULL,
  time INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS reports_pair ON reports (reporter, reported, time);
)sql";

// A store written before device keys had owners kept one row per device key, so that the first
// account to list a key held it. Its rows move to account_devices; a key's owner is its account
// when that device has logged in (a token) or joined through a completed link, so a key another
// account merely listed first becomes unclaimed again and goes to whoever logs in with it.
constexpr std::string_view kMigrateDevices = R"sql(
INSERT INTO account_devices (mailbox, device, dsk, position) SELECT mailbox, device, dsk, position FROM devices;
INSERT INTO device_owners (device, mailbox)
  SELECT d.device, d.mailbox FROM devices d
  WHERE EXISTS (SELECT 1 FROM tokens t WHERE t.device = d.device AND t.mailbox = d.mailbox)
     OR EXISTS (SELECT 1 FROM link_offers o WHERE o.done = 1 AND o.code = d.device AND o.mailbox = d.mailbox);
DROP TABLE devices;
)sql";

// What a device's message queue holds: entries and blob bytes.
struct QueueUsage {
  // Number of rows the device has in messages.
  std::size_t count = 0;
  // Sum of their size column, which queueMessages fills with each blob's byte length.
  std::size_t bytes = 0;
};

// How many recorded calls pass between two sweeps of the expired ones.
constexpr std::uint64_t kSweepEvery = 256;

// Creates the file owner-only before SQLite opens it, so it never exists with wider rights.
void createPrivateFile(const std::filesystem::path& file) {
  // The 0600 mode only applies when the file is new; without O_TRUNC an existing store keeps its
  // contents.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  // Failure to open or create here stops construction before SQLite is reached.
  if (fd < 0) throw std::runtime_error("store: cannot create " + file.string());
  ::fchmod(fd, 0600);
  ::close(fd);
}

}  // namespace

// Order matters: the file is made private first, then opened, tuned, given its schema and only
// then migrated. Any failure throws, so no half-built store is returned.
SqliteStore::SqliteStore(const std::filesystem::path& file) {
  // ":memory:" names SQLite's in-memory database, so there is no file to create and WAL journaling
  // is not asked for.
  const bool inMemory = file == ":memory:";
  if (!inMemory) createPrivateFile(file);
  // FULLMUTEX lets SQLite serialize use of the connection on its side as well; the store's own
  // calls also take mutex_.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // When opening fails for lack of memory db_ may still be null and has no error message to
    // read.
    const std::string message = db_ == nullptr ? "out of memory" : sqlite3_errmsg(db_);
    // A handle is returned even on most failures and must be closed to be freed.
    sqlite3_close(db_);
    throw std::runtime_error("store: cannot open " + file.string() + ": " + message);
  }
  // A call that finds the database locked by another connection waits up to 5000 ms before
  // failing.
  sqlite3_busy_timeout(db_, 5000);
  // WAL lets readers and a writer work at once; it is set only for file stores.
  if (!inMemory) execute(db_, "PRAGMA journal_mode=WAL");
  execute(db_, "PRAGMA synchronous=NORMAL");
  execute(db_, "PRAGMA foreign_keys=ON");
  execute(db_, kSchema);
  createForumTables();
  // Runs after the schema so the tables it copies into exist, and before the other table groups
  // are created.
  migrateDevices();
  createCommunityTables();
  createEmailTables();
}

// Runs at most once per store: after it commits, the devices table is gone and the check below
// returns early on later opens.
void SqliteStore::migrateDevices() {
  {
    // The inner scope ends this use, resetting the statement, before the transaction starts.
    Statement old(db_, prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'devices'"));
    if (!old.step()) return;
  }
  // All three steps commit together; a throw rolls back and leaves devices in place for the next
  // open.
  Transaction transaction(db_);
  execute(db_, kMigrateDevices);
  transaction.commit();
}

// Each cached statement is finalized before the connection is closed.
SqliteStore::~SqliteStore() {
  for (auto& entry : prepared_) sqlite3_finalize(entry.second);
  sqlite3_close(db_);
}

// Runs each SQL text with id bound as its first parameter; the result of each run is not checked.
void SqliteStore::runEachWith(std::initializer_list<std::string_view> statements, const std::string& id) {
  for (const std::string_view sql : statements) {
    Statement statement(db_, prepare(sql));
    statement.bindText(1, id).run();
  }
}

// Each SQL text is prepared once per connection and the same handle is handed out on later calls.
// It takes no lock: the constructor and the public methods that call it hold mutex_ or run before
// the store is shared.
sqlite3_stmt* SqliteStore::prepare(std::string_view sql) {
  const auto found = prepared_.find(sql);
  if (found != prepared_.end()) return found->second;
  sqlite3_stmt* stmt = nullptr;
  // SQLITE_PREPARE_PERSISTENT tells SQLite the statement will be kept and reused many times.
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
      SQLITE_OK) {
    // A statement that fails to prepare throws and nothing is cached for it.
    fail(db_, "prepare");
  }
  prepared_.emplace(sql, stmt);
  return stmt;
}

// Keys come back in id order; the secret column is read into SecretBytes.
std::vector<StoredTunnelKey> SqliteStore::tunnelKeys() {
  std::lock_guard lock(mutex_);
  Statement select(db_, prepare("SELECT id, public_key, secret_key, created_at, use_until FROM tunnel_keys ORDER BY id"));
  std::vector<StoredTunnelKey> keys;
  while (select.step()) {
    keys.push_back({static_cast<std::int32_t>(select.integer(0)), select.blob(1), select.blob<SecretBytes>(2),
                    select.integer(3), select.integer(4)});
  }
  return keys;
}

// The caller picks the id; it is not generated here.
void SqliteStore::addTunnelKey(const StoredTunnelKey& key) {
  std::lock_guard lock(mutex_);
  Statement insert(db_,
                   prepare("INSERT INTO tunnel_keys (id, public_key, secret_key, created_at, use_until) VALUES (?, ?, ?, ?, ?)"));
  // run returns false only on a constraint refusal; with id as primary key a reused id is the
  // expected cause.
  if (!insert.bind(1, key.id).bindBlob(2, key.publicKey).bindBlob(3, key.secretKey).bind(4, key.createdAt).bind(5, key.useUntil).run()) {
    throw std::runtime_error("store: tunnel key id already used");
  }
}

// The comparison is strict, so a key whose use_until equals now is still kept.
void SqliteStore::dropTunnelKeysBefore(std::int64_t now) {
  std::lock_guard lock(mutex_);
  Statement drop(db_, prepare("DELETE FROM tunnel_keys WHERE use_until < ?"));
  drop.bind(1, now).run();
}

// Returns true when enc was not seen before or its record had lapsed, false on a replay or a
// refused insert.
bool SqliteStore::recordTunnelCall(const Bytes& enc, std::int64_t keepUntil, std::int64_t now) {
  std::lock_guard lock(mutex_);
  // The counter rises on every call, so expired rows are swept on the 256th, 512th and so on;
  // between sweeps lapsed rows remain but are taken over by the upsert below.
  if (++callsRecorded_ % kSweepEvery == 0) {
    Statement sweep(db_, prepare("DELETE FROM tunnel_calls WHERE keep_until < ?"));
    sweep.bind(1, now).run();
  }
  // One statement: a new enc is inserted; a known one is taken over only when its record has
  // lapsed. No change means a replay.
  Statement record(db_, prepare("INSERT INTO tunnel_calls (enc, keep_until) VALUES (?, ?) "
                                "ON CONFLICT (enc) DO UPDATE SET keep_until = excluded.keep_until "
                                "WHERE tunnel_calls.keep_until < ?"));
  // With the WHERE on the update, a known enc whose keep_until is still at or past now changes no
  // row.
  if (!record.bindBlob(1, enc).bind(2, keepUntil).bind(3, now).run()) return false;
  // Example: enc stored with keep_until 100; at now 50 no row changes and false is returned, at
  // now 150 keep_until is rewritten and true is returned.
  return sqlite3_changes(db_) > 0;
}

// Only a window still open at now is returned, matching the sweep in countWrongPin that deletes
// windows ending at or before now.
std::optional<PinTries> SqliteStore::pinTries(const std::string& user, std::int64_t now) {
  std::lock_guard lock(mutex_);
  Statement select(db_, prepare("SELECT wrong, window_end FROM pin_tries WHERE user = ? AND window_end > ?"));
  if (!select.bindText(1, user).bind(2, now).step()) return std::nullopt;
  return PinTries{static_cast<int>(select.integer(0)), select.integer(1)};
}

// The window starts at the first wrong PIN and is not pushed back by later ones, because the
// conflict update only raises wrong.
void SqliteStore::countWrongPin(const std::string& user, std::int64_t now, std::int64_t windowMs) {
  std::lock_guard lock(mutex_);
  Transaction transaction(db_);
  // Sweeping first means a lapsed window is deleted, so the next wrong PIN starts a fresh row.
  // Example: windowMs 60000, first try at now 1000 sets window_end 61000; a try at 61000 deletes
  // it and inserts wrong 1, window_end 121000.
  Statement sweep(db_, prepare("DELETE FROM pin_tries WHERE window_end <= ?"));
  sweep.bind(1, now).run();
  Statement count(db_, prepare("INSERT INTO pin_tries (user, wrong, window_end) VALUES (?, 1, ?) "
                               "ON CONFLICT (user) DO UPDATE SET wrong = wrong + 1"));
  // window_end is bound on every call but used only when a new row is inserted.
  count.bindText(1, user).bind(2, now + windowMs).run();
  transaction.commit();
}

// Expired offers are swept in the same transaction, so a fresh offer can reuse their code or link
// id hash.
void SqliteStore::putLinkOffer(const StoredLinkOffer& offer, std::int64_t now) {
  std::lock_guard lock(mutex_);
  Transaction transaction(db_);
  Statement sweep(db_, prepare("DELETE FROM link_offers WHERE expires_at <= ?"));
  sweep.bind(1, now).run();
  // INSERT OR REPLACE overwrites an offer with the same code or link_id_hash and sets it back to
  // pending, with empty mailbox, note and list.
  Statement put(db_, prepare("INSERT OR REPLACE INTO link_offers (code, link_id_hash, name, dsk, expires_at, done, "
                             "mailbox, note, list_json) VALUES (?, ?, ?, ?, ?, 0, '', '', '')"));
  put.bindText(1, offer.code).bindBlob(2, offer.linkIdHash).bindText(3, offer.name).bindBlob(4, offer.dsk);
  // A refused insert throws through fail; leaving the scope rolls the sweep back too.
  if (!put.bind(5, offer.expiresAt).run()) fail(db_, "link offer");
  transaction.commit();
}

namespace {

// Column order must match the SELECT lists in linkOffer and linkOfferOfLink; done is stored as 0
// or 1.
StoredLinkOffer linkOfferRow(const Statement& row) {
  return StoredLinkOffer{row.text(0), row.blob(1),    row.text(2), row.blob(3), row.integer(4),
                         row.integer(5) != 0, row.text(6), row.text(7), row.text(8)};
}

}  // namespace

// Offers past expires_at are never returned, even if no sweep has removed them yet.
std::optional<StoredLinkOffer> SqliteStore::linkOffer(const std::string& code, std::int64_t now) {
  std::lock_guard lock(mutex_);
  Statement select(db_, prepare("SELECT code, link_id_hash, name, dsk, expires_at, done, mailbox, note, list_json "
                                "FROM link_offers WHERE code = ? AND expires_at > ?"));
  if (!select.bindText(1, code).bind(2, now).step()) return std::nullopt;
  return linkOfferRow(select);
}

// Same lookup as linkOffer, keyed by the link id hash, which the schema keeps unique.
std::optional<StoredLinkOffer> SqliteStore::linkOfferOfLink(const Bytes& linkIdHash, std::int64_t now) {
  std::lock_guard lock(mutex_);
  Statement select(db_, prepare("SELECT code, link_id_hash, name, dsk, expires_at, done, mailbox, note, list_json "
                                "FROM link_offers WHERE link_id_hash = ? AND expires_at > ?"));
  if (!select.bindBlob(1, linkIdHash).bind(2, now).step()) return std::nullopt;
  return linkOfferRow(select);
}

// The offer's code doubles as the device id for ownership. Each early return leaves without
// commit, so the Transaction destructor rolls back the done flag set here.
LinkCompletion SqliteStore::completeLinkOffer(const std::string& code, const std::string& mailbox,
                                              const std::string& note, const std::string& listJson,
                                              std::int64_t now) {
  std::lock_guard lock(mutex_);
  Transaction transaction(db_);
  Statement update(db_, prepare("UPDATE link_offers SET done = 1, mailbox = ?, note = ?, list_json = ? "
                                "WHERE code = ? AND done = 0 AND expires_at > ?"));
  update.bindText(1, mailbox).bindText(2, note).bindText(3, listJson).bindText(4, code).bind(5, now).run();
  // Zero changes means no offer with that code, one already done, or one expired.
  if (sqlite3_changes(db_) != 1) return LinkCompletion::NotPending;
  // A device already owned by another mailbox stops the link; one owned by this mailbox goes on.
  if (const auto owner = ownerOf(code); owner && *owner != mailbox) return LinkCompletion::DeviceTaken;
  // takeOwnership fails when this mailbox does not list the code in account_devices.
  if (!takeOwnership(code, mailbox)) return LinkCompletion::NotListed;
  transaction.commit();
  return LinkCompletion::Completed;
}

// Clears the note only; the offer row, its expiry and done flag stay.
void SqliteStore::dropLinkNote(const Bytes& linkIdHash) {
  std::lock_guard lock(mutex_);
  Statement update(db_, prepare("UPDATE link_offers SET note = '' WHERE link_id_hash = ?"));
  update.bindBlob(1, linkIdHash).run();
}

// A null user or verifier_key reads back as an empty string or empty blob.
std::optional<StoredAccount> SqliteStore::account(const std::string& mailbox) {
  std::lock_guard lock(mutex_);
  Statement select(db_, prepare("SELECT aik, version, user, list_json, verifier_key FROM accounts WHERE mailbox = ?"));
  if (!select.bindText(1, mailbox).step()) return std::nullopt;
  StoredAccount account{mailbox, select.blob(0), static_cast<std::uint64_t>(select.integer(1)), select.text(2),
                        select.text(3), select.blob(4), {}};
  // Devices come back in the position order putAccount wrote them in.
  Statement devices(db_, prepare("SELECT device, dsk FROM account_devices WHERE mailbox = ? ORDER BY position"));
  devices.bindText(1, mailbox);
  while (devices.step()) account.devices.push_back({devices.text(0), devices.blob(1)});
  return account;
}

// user is UNIQUE in accounts, so at most one mailbox matches.
std::optional<std::string> SqliteStore::mailboxOfUser(const std::string& user) {
  std::lock_guard lock(mutex_);
  Statement select(db_, prepare("SELECT mailbox FROM accounts WHERE user = ?"));
  if (!select.bindText(1, user).step()) return std::nullopt;
  return select.text(0);
}

// A device may be listed by several accounts; ownership is kept apart in device_owners.
std::vector<std::string> SqliteStore::mailboxesListingDevice(const std::string& device) {
  std::lock_guard lock(mutex_);
  Statement select(db_, prepare("SELECT mailbox FROM account_devices WHERE device = ? ORDER BY mailbox"));
  select.bindText(1, device);
  std::vector<std::string> mailboxes;
  while (select.step()) mailboxes.push_back(select.text(0));
  return mailboxes;
}

// Public, locked form of ownerOf.
std::optional<std::string> SqliteStore::deviceOwner(const std::string& device) {
  std::lock_guard lock(mutex_);
  return ownerOf(device);
}

// Returns true when this mailbox is the owner afterwards, whether it just took the device or
// already held it.
bool SqliteStore::claimDevice(const std::string& device, const std::string& mailbox) {
  std::lock_guard lock(mutex_);
  Transaction transaction(db_);
  const bool owns = takeOwnership(device, mailbox);
  transaction.commit();
  return owns;
}

// Takes no lock; the callers shown hold mutex_.
std::optional<std::string> SqliteStore::ownerOf(const std::string& device) {
  Statement select(db_, prepare("SELECT mailbox FROM device_owners WHERE device = ?"));
  if (!select.bindText(1, device).step()) return std::nullopt;
  return select.text(0);
}

// Insert happens only if the mailbox lists the device, and DO NOTHING keeps an existing owner.
// Example: device owned by B, A calls: no row changes, ownerOf gives B, so false.
bool SqliteStore::takeOwnership(const std::string& device, const std::string& mailbox) {
  Statement claim(db_, prepare("INSERT INTO device_owners (device, mailbox) SELECT ?, ? WHERE EXISTS "
                               "(SELECT 1 FROM account_devices WHERE mailbox = ? AND device = ?) "
                               "ON CONFLICT (device) DO NOTHING"));
  claim.bindText(1, device).bindText(2, mailbox).bindText(3, mailbox).bindText(4, device).run();
  return ownerOf(device) == mailbox;
}

// Replaces the account row and its device list in one transaction, then removes prekeys, tokens
// and queues that no longer belong to a listed device.
void SqliteStore::putAccount(const StoredAccount& account) {
  std::lock_guard lock(mutex_);
  Transaction transaction(db_);
  // The update leaves verifier_key untouched, so setVerifierKey's value survives a rewrite.
  Statement upsert(db_,
                   prepare("INSERT INTO accounts (mailbox, aik, version, user, list_json) VALUES (?, ?, ?, ?, ?) "
                   "ON CONFLICT (mailbox) DO UPDATE SET aik = excluded.aik, version = excluded.version, "
                   "user = excluded.user, list_json = excluded.list_json"));
  upsert.bindText(1, account.mailbox).bindBlob(2, account.aik).bind(3, static_cast<std::int64_t>(account.version));
  // An empty user is stored as NULL; SQLite lets many rows hold NULL in a UNIQUE column, so
  // accounts without a username never clash.
  if (account.user.empty()) {
    upsert.bindNull(4);
  } else {
    upsert.bindText(4, account.user);
  }
  // A constraint refusal here comes from user being UNIQUE; the throw rolls the transaction back.
  if (!upsert.bindText(5, account.listJson).run()) throw std::runtime_error("store: username already held");
  // The old list is read before it is cleared so removed devices can be found below.
  std::vector<std::string> before;
  {
    Statement listed(db_, prepare("SELECT device FROM account_devices WHERE mailbox = ?"));
    listed.bindText(1, account.mailbox);
    while (listed.step()) before.push_back(listed.text(0));
  }
  // The list is rewritten whole; positions restart at 0 in the order of account.devices.
  Statement clear(db_, prepare("DELETE FROM account_devices WHERE mailbox = ?"));
  clear.bindText(1, account.mailbox).run();
  std::int64_t position = 0;
  for (const StoredDevice& device : account.devices) {
    Statement insert(db_, prepare("INSERT INTO account_devices (mailbox, device, dsk, position) VALUES (?, ?, ?, ?)"));
    // A device id repeated in the list breaks the (mailbox, device) key and rolls everything back.
    if (!insert.bindText(1, account.mailbox).bindText(2, device.id).bindBlob(3, device.dsk).bind(4, position++).run()) {
      throw std::runtime_error("store: device listed twice");
    }
  }
  // Bundles for devices the account no longer lists are removed.
  Statement prekeys(db_, prepare("DELETE FROM prekeys WHERE mailbox = ? AND device NOT IN "
                                 "(SELECT device FROM account_devices WHERE mailbox = ?)"));
  prekeys.bindText(1, account.mailbox).bindText(2, account.mailbox).run();
  // Tokens of devices the account no longer lists are deleted, ending their logins for this
  // mailbox.
  Statement tokens(db_, prepare("DELETE FROM tokens WHERE mailbox = ? AND device NOT IN "
                                "(SELECT device FROM account_devices WHERE mailbox = ?)"));
  tokens.bindText(1, account.mailbox).bindText(2, account.mailbox).run();
  // Only devices that were listed before and are missing now reach the release step.
  for (const std::string& device : before) {
    const bool kept = std::any_of(account.devices.begin(), account.devices.end(),
                                  [&device](const StoredDevice& listed) { return listed.id == device; });
    if (kept) continue;
    // The owner revoking its device ends the key's ownership and its queue; another account
    // dropping a key leaves the queue to whoever still lists it.
    Statement release(db_, prepare("DELETE FROM device_owners WHERE device = ? AND mailbox = ?"));
    release.bindText(1, device).bindText(2, account.mailbox).run();
    // One changed row means this account owned the device.
    const bool revokedByOwner = sqlite3_changes(db_) == 1;
    // A device dropped by a non-owner keeps its queue while any account still lists it; otherwise
    // the queue and drop count go.
    if (!revokedByOwner && listsDevice(device)) continue;
    Statement queue(db_, prepare("DELETE FROM messages WHERE device = ?"));
    queue.bindText(1, device).run();
    Statement drops(db_, prepare("DELETE FROM message_drops WHERE device = ?"));
    drops.bindText(1, device).run();
  }
  transaction.commit();
}

// Updates nothing when no account has that mailbox.
void SqliteStore::setVerifierKey(const std::string& mailbox, const Bytes& key) {
  std::lock_guard lock(mutex_);
  Statement update(db_, prepare("UPDATE accounts SET verifier_key = ? WHERE mailbox = ?"));
  update.bindBlob(1, key).bindText(2, mailbox).run();
}

std::optional<std::string> SqliteStore::accountRecord(const std::string& mailbox, const std::string& kind) {
  std::lock_guard lock(mutex_);
  Statement select(db_, prepare("SELECT record_json FROM account_records WHERE mailbox = ? AND kind = ?"));
  if (!select.bindText(1, mailbox).bindText(2, kind).step()) return std::nullopt;
  return select.text(0);
}

// One record per mailbox and kind; writing again replaces it.
void SqliteStore::putAccountRecord(const std::string& mailbox, const std::string& kind, const std::string& json) {
  std::lock_guard lock(mutex_);
  Statement upsert(db_, prepare("INSERT OR REPLACE INTO account_records (mailbox, kind, record_json) VALUES (?, ?, ?)"));
  upsert.bindText(1, mailbox).bindText(2, kind).bindText(3, json).run();
}

// One bundle per mailbox and device; writing again replaces it.
void SqliteStore::putPrekeyBundle(const std::string& mailbox, const std::string& device, const std::string& blobJson) {
  std::lock_guard lock(mutex_);
  Statement upsert(db_, prepare("INSERT OR REPLACE INTO prekeys (mailbox, device, blob_json) VALUES (?, ?, ?)"));
  upsert.bindText(1, mailbox).bindText(2, device).bindText(3, blobJson).run();
}

// Pairs of device and bundle JSON, ordered by device.
std::vector<std::pair<std::string, std::string>> SqliteStore::prekeyBundles(const std::string& mailbox) {
  std::lock_guard lock(mutex_);
  Statement select(db_, prepare("SELECT device, blob_json FROM prekeys WHERE mailbox = ? ORDER BY device"));
  select.bindText(1, mailbox);
  std::vector<std::pair<std::string, std::string>> bundles;
  while (select.step()) bundles.emplace_back(select.text(0), select.text(1));
  return bundles;
}

// Tokens expired before now are swept on each add; the insert's result is not checked.
void SqliteStore::addToken(const Bytes& tokenHash, const StoredToken& token, std::int64_t now) {
  std::lock_guard lock(mutex_);
  Statement sweep(db_, prepare("DELETE FROM tokens WHERE expires_at < ?"));
  sweep.bind(1, now).run();
  Statement insert(db_, prepare("INSERT INTO tokens (hash, device, mailbox, expires_at) VALUES (?, ?, ?, ?)"));
  insert.bindBlob(1, tokenHash).bindText(2, token.device).bindText(3, token.mailbox).bind(4, token.expiresAt).run();
}

// Rows are returned with their expires_at as stored; no expiry test is made here, and expired rows
// stay until the next addToken sweep.
std::optional<StoredToken> SqliteStore::token(const Bytes& tokenHash) {
  std::lock_guard lock(mutex_);
  Statement select(db_, prepare("SELECT device, mailbox, expires_at FROM tokens WHERE hash = ?"));
  if (!select.bindBlob(1, tokenHash).step()) return std::nullopt;
  return StoredToken{select.text(0), select.text(1), select.integer(2)};
}

// True when any account lists the device. Takes no lock; callers hold mutex_.
bool SqliteStore::listsDevice(const std::string& device) {
  Statement listed(db_, prepare("SELECT 1 FROM account_devices WHERE device = ?"));
  return listed.bindText(1, device).step();
}

// Deletes the oldest messages until one more of the given size fits, and returns how many went.
// Example: maxMessages 3, maxBytes 100, queue 40, 30, 20 bytes, new 50: 4 > 3 so 40 is dropped;
// then 3 > 3 is false and 50 + 50 > 100 is false, so 1 is returned.
std::int64_t SqliteStore::makeRoom(const std::string& device, std::size_t size, const QueueLimits& limits) {
  // COALESCE makes an empty queue report 0 bytes instead of NULL.
  Statement usage(db_, prepare("SELECT COUNT(*), COALESCE(SUM(size), 0) FROM messages WHERE device = ?"));
  usage.bindText(1, device).step();
  QueueUsage held{static_cast<std::size_t>(usage.integer(0)), static_cast<std::size_t>(usage.integer(1))};
  // An empty queue takes any blob the relay accepted, whatever the byte limit.
  const auto full = [&] {
    // Reads held, so each dropped row below changes the answer.
    return held.count > 0 && (held.count + 1 > limits.maxMessages || held.bytes + size > limits.maxBytes);
  };
  // Nothing is read or deleted when there is already room.
  if (!full()) return 0;
  std::vector<std::int64_t> oldest;
  {
    // Oldest first, as ids rise with each insert.
    Statement walk(db_, prepare("SELECT id, size FROM messages WHERE device = ? ORDER BY id"));
    walk.bindText(1, device);
    while (full() && walk.step()) {
      oldest.push_back(walk.integer(0));
      held.count -= 1;
      held.bytes -= static_cast<std::size_t>(walk.integer(1));
    }
  }
  // Deletes happen after the walk's scope ends, so the walking statement is reset first.
  for (const std::int64_t id : oldest) {
    Statement drop(db_, prepare("DELETE FROM messages WHERE id = ?"));
    drop.bind(1, id).run();
  }
  return static_cast<std::int64_t>(oldest.size());
}

// Returns the devices no account lists; their messages are skipped and the rest still commit.
std::vector<std::string> SqliteStore::queueMessages(const std::vector<MessageToQueue>& messages,
                                                    const QueueLimits& limits, std::int64_t now,
                                                    std::int64_t storedSince) {
  std::lock_guard lock(mutex_);
  Transaction transaction(db_);
  // Messages stored before storedSince are removed for every device, not only those in this batch.
  Statement sweep(db_, prepare("DELETE FROM messages WHERE stored_at < ?"));
  sweep.bind(1, storedSince).run();
  std::vector<std::string> unknown;
  // Totals dropped per device across the batch, so each device's counter is written once.
  std::unordered_map<std::string, std::int64_t> dropped;
  for (const MessageToQueue& message : messages) {
    if (!listsDevice(message.device)) {
      unknown.push_back(message.device);
      continue;
    }
    // Runs inside the transaction, so it counts messages inserted earlier in the same batch.
    if (const std::int64_t count = makeRoom(message.device, message.blob.size(), limits); count > 0) {
      dropped[message.device] += count;
    }
    Statement insert(db_, prepare("INSERT INTO messages (device, stored_at, size, blob) VALUES (?, ?, ?, ?)"));
    insert.bindText(1, message.device).bind(2, now).bind(3, static_cast<std::int64_t>(message.blob.size()));
    insert.bindBlob(4, message.blob).run();
  }
  for (const auto& [device, count] : dropped) {
    // Adds to any count not yet read by messageQueue.
    Statement counted(db_, prepare("INSERT INTO message_drops (device, dropped) VALUES (?, ?) "
                                 "ON CONFLICT (device) DO UPDATE SET dropped = message_drops.dropped + excluded.dropped"));
    counted.bindText(1, device).bind(2, count).run();
  }
  transaction.commit();
  return unknown;
}

// Returns the oldest messages in id order within maxCount and maxBytes, plus the drop count, which
// reading clears.
QueuePage SqliteStore::messageQueue(const std::string& device, std::int64_t storedSince, std::size_t maxCount,
                                    std::size_t maxBytes) {
  std::lock_guard lock(mutex_);
  QueuePage page;
  {
    Statement select(
        db_, prepare("SELECT id, size, blob FROM messages WHERE device = ? AND stored_at >= ? ORDER BY id LIMIT ?"));
    // One row beyond maxCount is fetched only to learn whether more remain.
    select.bindText(1, device).bind(2, storedSince).bind(3, static_cast<std::int64_t>(maxCount) + 1);
    std::size_t bytes = 0;
    while (select.step()) {
      const auto size = static_cast<std::size_t>(select.integer(1));
      // The first entry is always taken, even if larger than maxBytes, so an oversized message
      // cannot stall the queue.
      const bool fits = page.entries.empty() || bytes + size <= maxBytes;
      // Example: maxCount 2 fetches up to 3 rows; the third sets more and is not returned.
      if (page.entries.size() == maxCount || !fits) {
        page.more = true;
        break;
      }
      bytes += size;
      page.entries.push_back({select.integer(0), select.blob(2)});
    }
  }
  {
    // A device with no drop row returns here, leaving dropped as QueuePage sets it.
    Statement drops(db_, prepare("SELECT dropped FROM message_drops WHERE device = ?"));
    if (!drops.bindText(1, device).step()) return page;
    page.dropped = drops.integer(0);
  }
  // The count is cleared once reported, so each drop is reported once.
  Statement reset(db_, prepare("DELETE FROM message_drops WHERE device = ?"));
  reset.bindText(1, device).run();
  return page;
}

// Returns before taking the lock when there is nothing to delete.
void SqliteStore::dropQueuedMessages(const std::string& device, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return;
  std::lock_guard lock(mutex_);
  Transaction transaction(db_);
  for (const std::int64_t id : ids) {
    // Matching on device as well means an id from another device's queue deletes nothing.
    Statement drop(db_, prepare("DELETE FROM messages WHERE id = ? AND device = ?"));
    drop.bind(1, id).bindText(2, device).run();
  }
  transaction.commit();
}

// Returns false and stores nothing when the same reporter already reported the same account at or
// after repeatSince.
bool SqliteStore::addReport(const StoredReport& report, std::int64_t repeatSince) {
  std::lock_guard lock(mutex_);
  {
    Statement repeat(db_, prepare("SELECT 1 FROM reports WHERE reporter = ? AND reported = ? AND time >= ?"));
    if (repeat.bindText(1, report.reporter).bindText(2, report.reported).bind(3, repeatSince).step()) return false;
  }
  // The check and the insert run under mutex_, without a transaction.
  Statement insert(db_, prepare("INSERT INTO reports (reporter, reported, reason, time) VALUES (?, ?, ?, ?)"));
  insert.bindText(1, report.reporter).bindText(2, report.reported).bindText(3, report.reason).bind(4, report.time).run();
  return true;
}

// Reports in id order, which is the order they were added.
std::vector<StoredReport> SqliteStore::reports() {
  std::lock_guard lock(mutex_);
  Statement select(db_, prepare("SELECT reporter, reported, reason, time FROM reports ORDER BY id"));
  std::vector<StoredReport> out;
  while (select.step()) out.push_back(StoredReport{select.text(0), select.text(1), select.text(2), select.integer(3)});
  return out;
}

}  // namespace halyx
