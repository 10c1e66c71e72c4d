// sqlite_communities.cpp: the SQLite tables of communities: roles, members and their roles,
// channels with their role access, channel key wraps per device and generation, channel messages
// and invite codes. A community is read and saved whole, so the relay decides its rules in one
// place and a change lands all or nothing.
#include <sqlite3.h>

#include <algorithm>
#include <string_view>

#include "server/common/sqlite_statement.h"
#include "server/common/sqlite_store.h"

namespace halyx {
namespace {

using sql::execute;
using sql::fail;
using sql::Statement;
using sql::Transaction;

// Added to stores written before communities existed, as to new ones.
constexpr std::string_view kCommunitySchema = R"sql(
CREATE TABLE IF NOT EXISTS communities (
  id TEXT PRIMARY KEY, name TEXT NOT NULL, owner TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS community_roles (
  community TEXT NOT NULL, id TEXT NOT NULL, name TEXT NOT NULL, perms INTEGER NOT NULL,
  everyone INTEGER NOT NULL, position INTEGER NOT NULL, PRIMARY KEY (community, id));
CREATE TABLE IF NOT EXISTS community_members (
  community TEXT NOT NULL, mailbox TEXT NOT NULL, username TEXT NOT NULL, position INTEGER NOT NULL,
  PRIMARY KEY (community, mailbox));
CREATE INDEX IF NOT EXISTS community_members_mailbox ON community_members (mailbox);
CREATE TABLE IF NOT EXISTS community_member_roles (
  community TEXT NOT NULL, mailbox TEXT NOT NULL, role TEXT NOT NULL, position INTEGER NOT NULL,
  PRIMARY KEY (community, mailbox, role));
CREATE TABLE IF NOT EXISTS channels (
  id TEXT PRIMARY KEY, community TEXT NOT NULL, name TEXT NOT NULL, gen INTEGER NOT NULL,
  stale INTEGER NOT NULL, position INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS channels_community ON channels (community);
CREATE TABLE IF NOT EXISTS channel_access (
  channel TEXT NOT NULL, role TEXT NOT NULL, may_see INTEGER NOT NULL, may_type INTEGER NOT NULL,
  position INTEGER NOT NULL, PRIMARY KEY (channel, role));
CREATE TABLE IF NOT EXISTS channel_wraps (
  channel TEXT NOT NULL, gen INTEGER NOT NULL, device TEXT NOT NULL, username TEXT NOT NULL, blob TEXT NOT NULL,
  PRIMARY KEY (channel, gen, device));
CREATE TABLE IF NOT EXISTS channel_messages (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, channel TEXT NOT NULL, id TEXT NOT NULL, by_user TEXT NOT NULL,
  ts INTEGER NOT NULL, gen INTEGER NOT NULL, iv TEXT NOT NULL, ct TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS channel_messages_channel ON channel_messages (channel, seq);
CREATE TABLE IF NOT EXISTS community_invites (
  code TEXT PRIMARY KEY, community TEXT NOT NULL, expires_at INTEGER NOT NULL, uses_left INTEGER NOT NULL,
  position INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS community_invites_community ON community_invites (community, position);
)sql";

}  // namespace

void SqliteStore::createCommunityTables() { execute(db_, kCommunitySchema); }

// The join with communities drops member rows whose community row is missing. Ordering by
// created_at, then id, puts the oldest community first and breaks ties by id.
std::vector<std::string> SqliteStore::communitiesOf(const std::string& mailbox) {
  std::lock_guard lock(mutex_);
  Statement select(db_, prepare("SELECT m.community FROM community_members m JOIN communities c ON c.id = m.community "
                                "WHERE m.mailbox = ? ORDER BY c.created_at, c.id"));
  select.bindText(1, mailbox);
  std::vector<std::string> ids;
  while (select.step()) ids.push_back(select.text(0));
  return ids;
}

// Reads the community and everything under it while holding the store lock, which saveCommunity
// also takes, so a save in progress cannot be seen half done. Each table is read ORDER BY
// position. saveCommunity numbers rows from one rising counter, so each list comes back in the
// order it was saved.
std::optional<StoredCommunity> SqliteStore::community(const std::string& id) {
  std::lock_guard lock(mutex_);
  StoredCommunity community;
  {
    Statement select(db_, prepare("SELECT name, owner, created_at FROM communities WHERE id = ?"));
    // A missing communities row means no community, whatever rows the other tables still hold. The
    // three lists stay empty until the queries below fill them.
    if (!select.bindText(1, id).step()) return std::nullopt;
    community = StoredCommunity{id, select.text(0), select.text(1), select.integer(2), {}, {}, {}};
  }
  {
    Statement roles(db_, prepare("SELECT id, name, perms, everyone FROM community_roles WHERE community = ? "
                                 "ORDER BY position"));
    roles.bindText(1, id);
    while (roles.step()) {
      // perms is stored as a 64-bit integer and narrowed to int. everyone, and the flags read
      // further down, are stored as 0 or 1 and read as nonzero.
      community.roles.push_back({roles.text(0), roles.text(1), static_cast<int>(roles.integer(2)), roles.integer(3) != 0});
    }
  }
  {
    Statement members(db_, prepare("SELECT mailbox, username FROM community_members WHERE community = ? "
                                   "ORDER BY position"));
    members.bindText(1, id);
    while (members.step()) community.members.push_back({members.text(0), members.text(1), {}});
  }
  // One query runs per member for that member's roles. It runs after the member list is complete
  // because the roles attach to entries already in community.members.
  for (StoredMember& member : community.members) {
    Statement roles(db_, prepare("SELECT role FROM community_member_roles WHERE community = ? AND mailbox = ? "
                                 "ORDER BY position"));
    roles.bindText(1, id).bindText(2, member.mailbox);
    while (roles.step()) member.roles.push_back(roles.text(0));
  }
  {
    Statement channels(db_, prepare("SELECT id, name, gen, stale FROM channels WHERE community = ? ORDER BY position"));
    channels.bindText(1, id);
    while (channels.step()) {
      community.channels.push_back({channels.text(0), channels.text(1), channels.integer(2), channels.integer(3) != 0, {}});
    }
  }
  // Channel access is read per channel, in saved order, once the channel list has been built.
  for (StoredChannel& channel : community.channels) {
    Statement access(db_, prepare("SELECT role, may_see, may_type FROM channel_access WHERE channel = ? "
                                  "ORDER BY position"));
    access.bindText(1, channel.id);
    while (access.step()) channel.access.push_back({access.text(0), access.integer(1) != 0, access.integer(2) != 0});
  }
  return community;
}

// Removes the structural rows of one community but leaves its communities row, invites, wraps and
// messages. It takes neither the lock nor a transaction: its callers saveCommunity and
// deleteCommunity hold both. channel_access goes first because it finds its rows through channels;
// deleting channels first would leave those access rows with nothing to match.
void SqliteStore::clearCommunityRows(const std::string& id) {
  runEachWith({"DELETE FROM channel_access WHERE channel IN (SELECT id FROM channels WHERE community = ?)",
               "DELETE FROM channels WHERE community = ?", "DELETE FROM community_member_roles WHERE community = ?",
               "DELETE FROM community_members WHERE community = ?", "DELETE FROM community_roles WHERE community = ?"},
              id);
}

// Replaces a community by rewriting all its rows in one transaction. It drops the wraps and
// messages of channels no longer listed, clears the old rows and upserts the communities row. It
// then inserts roles, members, channels and the given wraps, and commits only at the end.
void SqliteStore::saveCommunity(const StoredCommunity& community, const std::vector<StoredWrap>& wraps) {
  std::lock_guard lock(mutex_);
  Transaction transaction(db_);
  {
    // The channels that go with this save lose their wraps and messages.
    std::vector<std::string> gone;
    // This read must come before clearCommunityRows, which deletes the channels rows it looks at.
    // Example: stored channels a, b and c, and a save listing a and c, put b in gone, so only b
    // loses its wraps and messages.
    Statement before(db_, prepare("SELECT id FROM channels WHERE community = ?"));
    before.bindText(1, community.id);
    while (before.step()) {
      const std::string channel = before.text(0);
      const bool kept = std::any_of(community.channels.begin(), community.channels.end(),
                                    [&channel](const StoredChannel& c) { return c.id == channel; });
      if (!kept) gone.push_back(channel);
    }
    for (const std::string& channel : gone) {
      runEachWith({"DELETE FROM channel_wraps WHERE channel = ?", "DELETE FROM channel_messages WHERE channel = ?"},
                  channel);
    }
  }
  clearCommunityRows(community.id);
  // created_at is written only by the first insert; DO UPDATE leaves it untouched. Later saves
  // therefore keep the original creation time and the community's place in communitiesOf.
  Statement upsert(db_, prepare("INSERT INTO communities (id, name, owner, created_at) VALUES (?, ?, ?, ?) "
                                "ON CONFLICT (id) DO UPDATE SET name = excluded.name, owner = excluded.owner"));
  upsert.bindText(1, community.id).bindText(2, community.name).bindText(3, community.owner).bind(4, community.createdAt).run();
  // One counter numbers every row written below, across roles, members, member roles, channels and
  // access, so within each table positions rise in list order. Example: two roles get 0 and 1,
  // then a member with two roles gets 2 and those roles get 3 and 4.
  std::int64_t position = 0;
  for (const StoredRole& role : community.roles) {
    Statement insert(db_, prepare("INSERT INTO community_roles (community, id, name, perms, everyone, position) "
                                  "VALUES (?, ?, ?, ?, ?, ?)"));
    insert.bindText(1, community.id).bindText(2, role.id).bindText(3, role.name).bind(4, role.perms);
    // Roles are inserted without ON CONFLICT, so a role id listed twice makes run() fail on the
    // (community, id) key.
    if (!insert.bind(5, role.everyone ? 1 : 0).bind(6, position++).run()) fail(db_, "role listed twice");
  }
  for (const StoredMember& member : community.members) {
    Statement insert(db_, prepare("INSERT INTO community_members (community, mailbox, username, position) "
                                  "VALUES (?, ?, ?, ?)"));
    insert.bindText(1, community.id).bindText(2, member.mailbox).bindText(3, member.user);
    // Likewise a mailbox listed twice collides on the (community, mailbox) key.
    if (!insert.bind(4, position++).run()) fail(db_, "member listed twice");
    for (const std::string& role : member.roles) {
      // Member roles use ON CONFLICT DO NOTHING, so a role repeated in one member's list is stored
      // once, at its first position.
      Statement held(db_, prepare("INSERT INTO community_member_roles (community, mailbox, role, position) "
                                  "VALUES (?, ?, ?, ?) ON CONFLICT DO NOTHING"));
      held.bindText(1, community.id).bindText(2, member.mailbox).bindText(3, role).bind(4, position++).run();
    }
  }
  for (const StoredChannel& channel : community.channels) {
    Statement insert(db_, prepare("INSERT INTO channels (id, community, name, gen, stale, position) "
                                  "VALUES (?, ?, ?, ?, ?, ?)"));
    insert.bindText(1, channel.id).bindText(2, community.id).bindText(3, channel.name).bind(4, channel.gen);
    // channels.id is a primary key across all communities, so this also fails when another
    // community already uses the id.
    if (!insert.bind(5, channel.stale ? 1 : 0).bind(6, position++).run()) fail(db_, "channel id already used");
    for (const StoredRoleAccess& access : channel.access) {
      Statement rights(db_, prepare("INSERT INTO channel_access (channel, role, may_see, may_type, position) "
                                    "VALUES (?, ?, ?, ?, ?) ON CONFLICT DO NOTHING"));
      // As with member roles, a role repeated in one channel's access list keeps only its first
      // entry and flags.
      rights.bindText(1, channel.id).bindText(2, access.role).bind(3, access.see ? 1 : 0).bind(4, access.type ? 1 : 0);
      rights.bind(5, position++).run();
    }
  }
  // Wraps are written within the same transaction, so new channel keys are stored together with
  // the channel changes they belong to.
  insertWraps(wraps);
  transaction.commit();
}

// Deletes in dependency order. Wraps and messages go first, found through the channels rows;
// clearCommunityRows then removes channels and the other structure; the invites and the
// communities row go last. Swapping the first two steps would leave wraps and messages whose
// channel can no longer be reached by community.
void SqliteStore::deleteCommunity(const std::string& id) {
  std::lock_guard lock(mutex_);
  Transaction transaction(db_);
  runEachWith({"DELETE FROM channel_wraps WHERE channel IN (SELECT id FROM channels WHERE community = ?)",
               "DELETE FROM channel_messages WHERE channel IN (SELECT id FROM channels WHERE community = ?)"},
              id);
  clearCommunityRows(id);
  runEachWith({"DELETE FROM community_invites WHERE community = ?", "DELETE FROM communities WHERE id = ?"}, id);
  transaction.commit();
}

// Takes no lock or transaction of its own, since both callers hold the store lock and a
// transaction. ON CONFLICT DO NOTHING keeps the existing blob when a wrap for the same channel,
// generation and device is written again.
void SqliteStore::insertWraps(const std::vector<StoredWrap>& wraps) {
  for (const StoredWrap& wrap : wraps) {
    Statement insert(db_, prepare("INSERT INTO channel_wraps (channel, gen, device, username, blob) "
                                  "VALUES (?, ?, ?, ?, ?) ON CONFLICT DO NOTHING"));
    insert.bindText(1, wrap.channel).bind(2, wrap.gen).bindText(3, wrap.device).bindText(4, wrap.user);
    insert.bindText(5, wrap.blob).run();
  }
}

void SqliteStore::addChannelWraps(const std::vector<StoredWrap>& wraps) {
  std::lock_guard lock(mutex_);
  Transaction transaction(db_);
  insertWraps(wraps);
  transaction.commit();
}

// Lists the devices holding a key wrap for one generation of a channel, sorted by device id so
// repeated calls give the same order.
std::vector<std::string> SqliteStore::wrappedDevices(const std::string& channel, std::int64_t gen) {
  std::lock_guard lock(mutex_);
  Statement select(db_, prepare("SELECT device FROM channel_wraps WHERE channel = ? AND gen = ? ORDER BY device"));
  select.bindText(1, channel).bind(2, gen);
  std::vector<std::string> devices;
  while (select.step()) devices.push_back(select.text(0));
  return devices;
}

std::optional<StoredWrap> SqliteStore::channelWrap(const std::string& channel, std::int64_t gen,
                                                   const std::string& device) {
  std::lock_guard lock(mutex_);
  Statement select(db_, prepare("SELECT username, blob FROM channel_wraps WHERE channel = ? AND gen = ? AND device = ?"));
  // Returns nullopt when this device has no wrap for this exact generation, even if it holds one
  // for another generation.
  if (!select.bindText(1, channel).bind(2, gen).bindText(3, device).step()) return std::nullopt;
  return StoredWrap{channel, gen, device, select.text(0), select.text(1)};
}

// Insert and trim share one transaction, so a reader taking the lock never sees more than keep
// messages for the channel. seq is AUTOINCREMENT, so a larger seq means a later arrival.
void SqliteStore::addChannelMessage(const std::string& channel, const StoredChannelMessage& message,
                                    std::size_t keep) {
  std::lock_guard lock(mutex_);
  Transaction transaction(db_);
  Statement insert(db_, prepare("INSERT INTO channel_messages (channel, id, by_user, ts, gen, iv, ct) "
                                "VALUES (?, ?, ?, ?, ?, ?, ?)"));
  insert.bindText(1, channel).bindText(2, message.id).bindText(3, message.by).bind(4, message.ts).bind(5, message.gen);
  insert.bindText(6, message.iv).bindText(7, message.ct).run();
  // Keeps the keep highest seq values of this channel and deletes the rest. Example: with keep 2
  // and seqs 5, 8 and 11 after the insert, 8 and 11 remain.
  Statement trim(db_, prepare("DELETE FROM channel_messages WHERE channel = ? AND seq NOT IN "
                              "(SELECT seq FROM channel_messages WHERE channel = ? ORDER BY seq DESC LIMIT ?)"));
  trim.bindText(1, channel).bindText(2, channel).bind(3, static_cast<std::int64_t>(keep)).run();
  transaction.commit();
}

std::vector<StoredChannelMessage> SqliteStore::channelMessages(const std::string& channel, std::size_t count) {
  std::lock_guard lock(mutex_);
  Statement select(db_, prepare("SELECT id, by_user, ts, gen, iv, ct FROM channel_messages WHERE channel = ? "
                                "ORDER BY seq DESC LIMIT ?"));
  select.bindText(1, channel).bind(2, static_cast<std::int64_t>(count));
  std::vector<StoredChannelMessage> messages;
  while (select.step()) {
    messages.push_back({select.text(0), select.text(1), select.integer(2), select.integer(3), select.text(4),
                        select.text(5)});
  }
  // The query picks the newest count messages, newest first; reversing returns them oldest first.
  // Example: seqs 3, 6 and 9 with count 2 are read as 9, 6 and returned as 6, 9.
  std::reverse(messages.begin(), messages.end());
  return messages;
}

// Runs in one transaction. It sweeps expired or used-up invites of every community, numbers and
// inserts the new invite, then cuts its community down to the newest maxPerCommunity invites.
void SqliteStore::putInvite(const StoredInvite& invite, std::size_t maxPerCommunity, std::int64_t now) {
  std::lock_guard lock(mutex_);
  Transaction transaction(db_);
  Statement sweep(db_, prepare("DELETE FROM community_invites WHERE expires_at <= ? OR uses_left <= 0"));
  sweep.bind(1, now).run();
  // Positions come from one counter over the whole table, not per community, computed after the
  // sweep. The new invite therefore sits above every remaining row and counts as the newest in the
  // trim. Example: remaining positions 4 and 7 give the new invite 8, and an empty table gives 1.
  Statement position(db_, prepare("SELECT COALESCE(MAX(position), 0) + 1 FROM community_invites"));
  position.step();
  Statement insert(db_, prepare("INSERT INTO community_invites (code, community, expires_at, uses_left, position) "
                                "VALUES (?, ?, ?, ?, ?)"));
  insert.bindText(1, invite.code).bindText(2, invite.community).bind(3, invite.expiresAt).bind(4, invite.usesLeft);
  if (!insert.bind(5, position.integer(0)).run()) fail(db_, "invite code already used");
  // Example: maxPerCommunity 3, with this community at positions 2, 5, 6 and 8 after the insert,
  // deletes the invite at position 2.
  Statement trim(db_, prepare("DELETE FROM community_invites WHERE community = ? AND code NOT IN "
                              "(SELECT code FROM community_invites WHERE community = ? ORDER BY position DESC LIMIT ?)"));
  trim.bindText(1, invite.community).bindText(2, invite.community).bind(3, static_cast<std::int64_t>(maxPerCommunity));
  trim.run();
  transaction.commit();
}

// Finds an invite only while expires_at is strictly after now and uses remain. Rows past either
// limit read as absent even before putInvite sweeps them.
std::optional<StoredInvite> SqliteStore::invite(const std::string& code, std::int64_t now) {
  std::lock_guard lock(mutex_);
  Statement select(db_, prepare("SELECT community, expires_at, uses_left FROM community_invites "
                                "WHERE code = ? AND expires_at > ? AND uses_left > 0"));
  if (!select.bindText(1, code).bind(2, now).step()) return std::nullopt;
  return StoredInvite{code, select.text(0), select.integer(1), select.integer(2)};
}

// Checks and spends a use in a single conditional UPDATE, so no other caller can act between the
// two. sqlite3_changes is 1 only when the row matched; an unknown, expired or used-up code changes
// nothing and gives false.
bool SqliteStore::useInvite(const std::string& code, std::int64_t now) {
  std::lock_guard lock(mutex_);
  Statement use(db_, prepare("UPDATE community_invites SET uses_left = uses_left - 1 "
                             "WHERE code = ? AND expires_at > ? AND uses_left > 0"));
  use.bindText(1, code).bind(2, now).run();
  return sqlite3_changes(db_) == 1;
}

}  // namespace halyx
