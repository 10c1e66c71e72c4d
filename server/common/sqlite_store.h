// sqlite_store.h: the Store on one SQLite file in WAL mode, every statement prepared with bound
// parameters and prepared once. One connection under a mutex serves the listener's threads.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string_view>

#include "server/common/store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace halyx {

class SqliteStore final : public Store {
 public:
  // Opens or creates the database (":memory:" for a store that lives only in this process) and its
  // tables. A new file is created with mode 0600. Throws std::runtime_error when it cannot.
  explicit SqliteStore(const std::filesystem::path& file);
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  std::vector<StoredTunnelKey> tunnelKeys() override;
  void addTunnelKey(const StoredTunnelKey& key) override;
  void dropTunnelKeysBefore(std::int64_t now) override;
  bool recordTunnelCall(const Bytes& enc, std::int64_t keepUntil, std::int64_t now) override;
  std::optional<StoredAccount> account(const std::string& mailbox) override;
  std::optional<std::string> mailboxOfUser(const std::string& user) override;
  std::vector<std::string> mailboxesListingDevice(const std::string& device) override;
  std::optional<std::string> deviceOwner(const std::string& device) override;
  bool claimDevice(const std::string& device, const std::string& mailbox) override;
  void putAccount(const StoredAccount& account) override;
  void setVerifierKey(const std::string& mailbox, const Bytes& key) override;
  std::optional<std::string> accountRecord(const std::string& mailbox, const std::string& kind) override;
  void putAccountRecord(const std::string& mailbox, const std::string& kind, const std::string& json) override;
  void putPrekeyBundle(const std::string& mailbox, const std::string& device, const std::string& blobJson) override;
  std::vector<std::pair<std::string, std::string>> prekeyBundles(const std::string& mailbox) override;
  void addToken(const Bytes& tokenHash, const StoredToken& token, std::int64_t now) override;
  std::optional<StoredToken> token(const Bytes& tokenHash) override;
  std::optional<PinTries> pinTries(const std::string& user, std::int64_t now) override;
  void countWrongPin(const std::string& user, std::int64_t now, std::int64_t windowMs) override;
  void putLinkOffer(const StoredLinkOffer& offer, std::int64_t now) override;
  std::optional<StoredLinkOffer> linkOffer(const std::string& code, std::int64_t now) override;
  std::optional<StoredLinkOffer> linkOfferOfLink(const Bytes& linkIdHash, std::int64_t now) override;
  LinkCompletion completeLinkOffer(const std::string& code, const std::string& mailbox, const std::string& note,
                                   const std::string& listJson, std::int64_t now) override;
  void dropLinkNote(const Bytes& linkIdHash) override;
  std::vector<std::string> queueMessages(const std::vector<MessageToQueue>& messages, const QueueLimits& limits,
                                         std::int64_t now, std::int64_t storedSince) override;
  QueuePage messageQueue(const std::string& device, std::int64_t storedSince, std::size_t maxCount,
                         std::size_t maxBytes) override;
  void dropQueuedMessages(const std::string& device, const std::vector<std::int64_t>& ids) override;
  bool addReport(const StoredReport& report, std::int64_t repeatSince) override;
  std::vector<StoredReport> reports() override;
  std::vector<StoredCategory> forumCategories() override;
  ForumChange addForumCategory(const StoredCategory& category, std::size_t maxCategories) override;
  bool deleteForumCategory(const std::string& id) override;
  std::vector<StoredPost> forumPosts(std::size_t maxPosts) override;
  std::optional<StoredPost> forumPost(const std::string& id) override;
  ForumChange addForumPost(const StoredPost& post) override;
  bool deleteForumPost(const std::string& id) override;
  std::vector<StoredReply> forumReplies(const std::string& post) override;
  std::optional<StoredReply> forumReply(const std::string& post, const std::string& id) override;
  ForumChange addForumReply(const StoredReply& reply, std::size_t maxReplies) override;
  bool deleteForumReply(const std::string& post, const std::string& id) override;
  ForumChange addForumReport(const StoredForumReport& report) override;
  std::vector<StoredForumReport> forumReports(std::size_t maxReports) override;
  std::vector<StoredModerator> forumModerators() override;
  bool isForumModerator(const std::string& mailbox) override;
  ForumChange addForumModerator(const StoredModerator& moderator, std::size_t maxModerators) override;
  bool removeForumModerator(const std::string& mailbox) override;
  std::optional<StoredBan> forumBan(const std::string& mailbox) override;
  std::vector<StoredBan> forumBans(std::size_t maxBans) override;
  ForumChange addForumBan(const StoredBan& ban) override;
  bool removeForumBan(const std::string& mailbox, const std::string& byMailbox) override;
  std::vector<std::string> communitiesOf(const std::string& mailbox) override;
  std::optional<StoredCommunity> community(const std::string& id) override;
  void saveCommunity(const StoredCommunity& community, const std::vector<StoredWrap>& wraps) override;
  void deleteCommunity(const std::string& id) override;
  void addChannelWraps(const std::vector<StoredWrap>& wraps) override;
  std::vector<std::string> wrappedDevices(const std::string& channel, std::int64_t gen) override;
  std::optional<StoredWrap> channelWrap(const std::string& channel, std::int64_t gen,
                                        const std::string& device) override;
  void addChannelMessage(const std::string& channel, const StoredChannelMessage& message, std::size_t keep) override;
  std::vector<StoredChannelMessage> channelMessages(const std::string& channel, std::size_t count) override;
  void putInvite(const StoredInvite& invite, std::size_t maxPerCommunity, std::int64_t now) override;
  std::optional<StoredInvite> invite(const std::string& code, std::int64_t now) override;
  bool useInvite(const std::string& code, std::int64_t now) override;
  bool claimEmailId(const std::string& mailbox, const std::string& emailId) override;
  std::optional<std::string> emailIdOf(const std::string& mailbox) override;
  void putProfilePicture(const std::string& mailbox, const Bytes& image) override;
  void dropProfilePicture(const std::string& mailbox) override;
  std::optional<std::pair<std::string, Bytes>> profilePicture(const std::string& mailbox) override;
  void putEmailBinding(const StoredEmailBinding& binding) override;
  std::optional<StoredEmailBinding> emailBinding(const std::string& emailId) override;
  bool takeEmailSend(const std::string& emailId, std::int64_t now, std::int64_t windowMs, int maxSends) override;
  void putEmailCode(const std::string& emailId, const StoredEmailCode& code) override;
  std::optional<StoredEmailCode> emailCode(const std::string& emailId) override;
  void countWrongEmailCode(const std::string& emailId) override;
  bool dropEmailCode(const std::string& emailId) override;

 private:
  // The statement for `sql` (a string literal), prepared on first use; the caller holds mutex_.
  sqlite3_stmt* prepare(std::string_view sql);
  // Runs each statement (string literals with one parameter) with `id`, in order; the caller
  // holds mutex_, inside a transaction when they must happen together.
  void runEachWith(std::initializer_list<std::string_view> statements, const std::string& id);
  // Moves the devices of a store written before device keys had owners into today's tables, once,
  // while the constructor opens the file.
  void migrateDevices();
  // Creates the forums' tables when the file has none yet (sqlite_forums.cpp).
  void createForumTables();
  // Whether some account lists `device`; the caller holds mutex_.
  bool listsDevice(const std::string& device);
  // The owner of `device`; the caller holds mutex_.
  std::optional<std::string> ownerOf(const std::string& device);
  // Makes `mailbox` the owner of `device` when nobody owns it and its list names it; true when
  // `mailbox` owns it afterwards. The caller holds mutex_ inside a transaction.
  bool takeOwnership(const std::string& device, const std::string& mailbox);
  // Deletes the oldest entries of `device` until one more blob of `size` bytes fits; returns how
  // many it deleted. The caller holds mutex_ inside a transaction.
  std::int64_t makeRoom(const std::string& device, std::size_t size, const QueueLimits& limits);
  // The community tables (sqlite_communities.cpp), created while the constructor opens the file.
  void createCommunityTables();
  // Adds wraps that are not there yet; the caller holds mutex_ inside a transaction.
  void insertWraps(const std::vector<StoredWrap>& wraps);
  // Forgets the community's rows; the caller holds mutex_ inside a transaction.
  void clearCommunityRows(const std::string& id);
  // The e-mail and profile picture tables (sqlite_email.cpp), created while the constructor opens
  // the file.
  void createEmailTables();

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  std::map<std::string_view, sqlite3_stmt*> prepared_;
  std::uint64_t callsRecorded_ = 0;
};

}  // namespace halyx
