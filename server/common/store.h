// store.h: what the services keep between runs, behind one small interface so that another
// database can stand in for SQLite: tunnel keys, the sealed calls already seen, accounts with
// their devices and the account that owns each device key, prekey bundles, PIN check and board
// records, the hashes of bearer tokens, and the wrong PIN proofs counted per username, pending link
// offers, the queues of sealed messages waiting for their devices, communities with their roles,
// members, channels, channel key wraps, channel messages and invites, the public forums, the
// e-mail id each account named and its profile picture; and the mail store's e-mail bindings,
// codes and sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto/secret.h"
#include "server/common/forum_records.h"

namespace halyx {

// A tunnel key pair with its validity.
struct StoredTunnelKey {
  std::int32_t id = 0;
  Bytes publicKey;        // 32-byte X25519
  SecretBytes secretKey;  // 32-byte X25519
  std::int64_t createdAt = 0;  // milliseconds since the Unix epoch
  std::int64_t useUntil = 0;   // after this the key is retired and forgotten
};

// One device named by an account's stored device list.
struct StoredDevice {
  std::string id;
  Bytes dsk;  // 32-byte Ed25519 device signing key
};

// An account: its signed device list as received, and what the service reads from it.
struct StoredAccount {
  std::string mailbox;
  Bytes aik;
  std::uint64_t version = 0;
  std::string user;       // empty when the account has no username
  std::string listJson;   // the SignedBlob as compact JSON, exactly as it was published
  Bytes verifierKey;      // the registered verification board's Ed25519 key, empty when none
  std::vector<StoredDevice> devices;
};

// A bearer token, known only by its SHA-256.
struct StoredToken {
  std::string device;
  std::string mailbox;
  std::int64_t expiresAt = 0;
};

// Wrong PIN proofs counted against a username in its running window.
struct PinTries {
  int wrong = 0;
  std::int64_t windowEnd = 0;  // when the count lapses
};

// A new computer's offer to join an account, kept until it expires. Its link id is known only by
// its SHA-256, so a stolen store cannot read the outcome of a link.
struct StoredLinkOffer {
  std::string code;  // the offered device id (32 lowercase hex characters)
  Bytes linkIdHash;  // SHA-256 of the link id
  std::string name;
  Bytes dsk;  // 32-byte Ed25519 key of the new device
  std::int64_t expiresAt = 0;
  bool done = false;     // the primary device listed the device
  std::string mailbox;   // once done: the account that listed it
  std::string note;      // once done, until the new device read it: the sealed note (base64)
  std::string listJson;  // once done: the account's signed list naming the device
};

// One sealed message to queue for a device.
struct MessageToQueue {
  std::string device;
  Bytes blob;
};

// How much a device's queue may hold; a full queue drops its own oldest entries to make room.
struct QueueLimits {
  std::size_t maxMessages = 0;
  std::size_t maxBytes = 0;  // of the blobs
};

// One queued message as its device reads it.
struct QueueEntry {
  std::int64_t id = 0;  // the store's own, increasing in arrival order and never reused
  Bytes blob;
};

// The front of a device's queue.
struct QueuePage {
  std::vector<QueueEntry> entries;
  std::int64_t dropped = 0;  // entries dropped for a full queue since the last page that reported them
  bool more = false;         // entries were left out of this page
};

// A report of one account by another, kept for the operator.
struct StoredReport {
  std::string reporter;  // mailbox of the reporting account
  std::string reported;  // mailbox of the reported account
  std::string reason;    // "spam", "abuse", "impersonation" or "other"
  std::int64_t time = 0;
};

// What became of completing a link offer.
enum class LinkCompletion {
  Completed,   // the offer is done and its device belongs to the completing account
  NotPending,  // no unexpired offer waits under the code
  NotListed,   // the completing account's list does not name the offered device
  DeviceTaken,  // another account owns the offered device key
};

// A role's rights on one channel.
struct StoredRoleAccess {
  std::string role;
  bool see = false;
  bool type = false;
};

// A community channel: its key generation, and whether readers changed since that key was made.
struct StoredChannel {
  std::string id;
  std::string name;
  std::int64_t gen = 1;
  bool stale = false;
  std::vector<StoredRoleAccess> access;  // roles not listed have no rights
};

struct StoredRole {
  std::string id;
  std::string name;
  int perms = 0;
  bool everyone = false;  // the built-in role every member holds
};

// A member, known by its account; `user` is that account's username when it joined.
struct StoredMember {
  std::string mailbox;
  std::string user;
  std::vector<std::string> roles;  // role ids besides the everyone role
};

// A community with everything that decides who sees and does what in it, in display order.
struct StoredCommunity {
  std::string id;
  std::string name;
  std::string owner;  // the owner's mailbox; the owner is always a member
  std::int64_t createdAt = 0;
  std::vector<StoredRole> roles;
  std::vector<StoredMember> members;
  std::vector<StoredChannel> channels;
};

// A channel key sealed to one device for one generation (base64 as the client sent it).
struct StoredWrap {
  std::string channel;
  std::int64_t gen = 0;
  std::string device;
  std::string user;
  std::string blob;
};

// A sealed channel message; iv and ct are base64 as the client sent them.
struct StoredChannelMessage {
  std::string id;
  std::string by;  // the author's username, as the relay knew it from the token
  std::int64_t ts = 0;
  std::int64_t gen = 0;
  std::string iv;
  std::string ct;
};

// An invite code into one community, good until it expires or its uses run out.
struct StoredInvite {
  std::string code;
  std::string community;
  std::int64_t expiresAt = 0;
  std::int64_t usesLeft = 0;
};

// An address bound to an e-mail id at the mail store. The address never leaves the mail store.
struct StoredEmailBinding {
  std::string emailId;
  std::string address;
  std::string mailbox;  // the account the relay's token named
  Bytes deviceKey;      // the device key that signed the binding
  std::int64_t boundAt = 0;
};

// The code last sent for an e-mail id, known only by its keyed hash.
struct StoredEmailCode {
  Bytes hash;
  std::int64_t expiresAt = 0;
  int wrong = 0;  // wrong tries against this code
};

// Every call is atomic; implementations are safe to call from several threads. Failures of the
// database itself throw std::runtime_error.
class Store {
 public:
  virtual ~Store() = default;

  virtual std::vector<StoredTunnelKey> tunnelKeys() = 0;
  virtual void addTunnelKey(const StoredTunnelKey& key) = 0;
  virtual void dropTunnelKeysBefore(std::int64_t now) = 0;

  // Records a sealed call's enc until `keepUntil`; false when it is already recorded (a replay).
  // Records past their time are forgotten along the way.
  virtual bool recordTunnelCall(const Bytes& enc, std::int64_t keepUntil, std::int64_t now) = 0;

  virtual std::optional<StoredAccount> account(const std::string& mailbox) = 0;
  // The mailbox whose list names `user`.
  virtual std::optional<std::string> mailboxOfUser(const std::string& user) = 0;
  // Every mailbox whose current list names `device`, in mailbox order. Until the key has an owner
  // several accounts may list it.
  virtual std::vector<std::string> mailboxesListingDevice(const std::string& device) = 0;
  // The account that owns the device key: the one that completed its link offer, or the first one
  // listing it whose device logged in with it. An owner always lists the device.
  virtual std::optional<std::string> deviceOwner(const std::string& device) = 0;
  // Makes `mailbox` the owner of `device` when nobody owns it yet and the mailbox's list names it;
  // true when `mailbox` owns it afterwards.
  virtual bool claimDevice(const std::string& device, const std::string& mailbox) = 0;
  // Inserts or replaces the account, its devices and its username, and forgets the prekey bundles
  // and tokens of devices it no longer lists. A device it no longer lists loses its owner when this
  // account owned it; its message queue is forgotten then, or when no account lists it any more.
  virtual void putAccount(const StoredAccount& account) = 0;
  virtual void setVerifierKey(const std::string& mailbox, const Bytes& key) = 0;

  // A record an account keeps next to its list, one per kind ("pin", "verifier"), as JSON text;
  // putting one replaces the account's record of that kind.
  virtual std::optional<std::string> accountRecord(const std::string& mailbox, const std::string& kind) = 0;
  virtual void putAccountRecord(const std::string& mailbox, const std::string& kind, const std::string& json) = 0;

  virtual void putPrekeyBundle(const std::string& mailbox, const std::string& device, const std::string& blobJson) = 0;
  // Device id and bundle JSON of every bundle of the account, in device id order.
  virtual std::vector<std::pair<std::string, std::string>> prekeyBundles(const std::string& mailbox) = 0;

  // Adds a token and forgets the ones expired before `now`.
  virtual void addToken(const Bytes& tokenHash, const StoredToken& token, std::int64_t now) = 0;
  virtual std::optional<StoredToken> token(const Bytes& tokenHash) = 0;

  // The wrong PIN proofs of `user` in a window still running at `now`; nothing when none.
  virtual std::optional<PinTries> pinTries(const std::string& user, std::int64_t now) = 0;
  // Counts one wrong proof; the first one after a window has lapsed opens a new window of
  // `windowMs`. Lapsed counts are forgotten along the way. Kept with the store, so a restart
  // gives no one more guesses.
  virtual void countWrongPin(const std::string& user, std::int64_t now, std::int64_t windowMs) = 0;

  // Puts an offer in place of any earlier one under the same code, forgetting expired offers.
  virtual void putLinkOffer(const StoredLinkOffer& offer, std::int64_t now) = 0;
  // The unexpired offer under `code`, or the one whose link id has this hash.
  virtual std::optional<StoredLinkOffer> linkOffer(const std::string& code, std::int64_t now) = 0;
  virtual std::optional<StoredLinkOffer> linkOfferOfLink(const Bytes& linkIdHash, std::int64_t now) = 0;
  // Marks the unexpired, pending offer under `code` done for `mailbox` and makes `mailbox` the owner
  // of the offered device, all or nothing.
  virtual LinkCompletion completeLinkOffer(const std::string& code, const std::string& mailbox,
                                           const std::string& note, const std::string& listJson,
                                           std::int64_t now) = 0;
  // Forgets the note of a done offer once the new device has read it.
  virtual void dropLinkNote(const Bytes& linkIdHash) = 0;

  // Queues the messages addressed to devices that some account currently lists, all or nothing,
  // in the order given, dropping a full queue's oldest entries (counted for that device) to make
  // room. Entries stored before `storedSince` are forgotten first. Returns the devices of the
  // messages that were not queued because no account lists them, in the order given.
  virtual std::vector<std::string> queueMessages(const std::vector<MessageToQueue>& messages,
                                                 const QueueLimits& limits, std::int64_t now,
                                                 std::int64_t storedSince) = 0;
  // The oldest entries of `device` stored from `storedSince` on, in arrival order: at most
  // `maxCount`, and no more blob bytes than `maxBytes` unless the first entry alone is larger.
  // The page reports the dropped count once and resets it.
  virtual QueuePage messageQueue(const std::string& device, std::int64_t storedSince, std::size_t maxCount,
                                 std::size_t maxBytes) = 0;
  // Deletes the entries of `device` with these ids; other ids are ignored.
  virtual void dropQueuedMessages(const std::string& device, const std::vector<std::int64_t>& ids) = 0;

  // Stores the report unless the same reporter reported the same account at or after
  // `repeatSince`; false for such a repeat.
  virtual bool addReport(const StoredReport& report, std::int64_t repeatSince) = 0;
  // Every report, oldest first.
  virtual std::vector<StoredReport> reports() = 0;

  // The forums. Categories come in the order they were made, posts newest first, replies oldest
  // first. Deleting a category deletes its posts; deleting a post deletes its replies; reports go
  // with what they report.
  virtual std::vector<StoredCategory> forumCategories() = 0;
  // Taken for a name already used in any letter case; Full once `maxCategories` exist.
  virtual ForumChange addForumCategory(const StoredCategory& category, std::size_t maxCategories) = 0;
  virtual bool deleteForumCategory(const std::string& id) = 0;
  // The newest `maxPosts` posts without their bodies, each with its reply count.
  virtual std::vector<StoredPost> forumPosts(std::size_t maxPosts) = 0;
  virtual std::optional<StoredPost> forumPost(const std::string& id) = 0;
  // Gone when the post's category is not there.
  virtual ForumChange addForumPost(const StoredPost& post) = 0;
  virtual bool deleteForumPost(const std::string& id) = 0;
  virtual std::vector<StoredReply> forumReplies(const std::string& post) = 0;
  virtual std::optional<StoredReply> forumReply(const std::string& post, const std::string& id) = 0;
  // Gone when the post is not there; Full once it holds `maxReplies`.
  virtual ForumChange addForumReply(const StoredReply& reply, std::size_t maxReplies) = 0;
  virtual bool deleteForumReply(const std::string& post, const std::string& id) = 0;
  // Gone when the post, or the reply on that post, is not there; Taken when the same account
  // reported the same post or reply before.
  virtual ForumChange addForumReport(const StoredForumReport& report) = 0;
  // The newest `maxReports` reports.
  virtual std::vector<StoredForumReport> forumReports(std::size_t maxReports) = 0;
  virtual std::vector<StoredModerator> forumModerators() = 0;
  virtual bool isForumModerator(const std::string& mailbox) = 0;
  // Taken when the account is one already; Full once `maxModerators` exist.
  virtual ForumChange addForumModerator(const StoredModerator& moderator, std::size_t maxModerators) = 0;
  virtual bool removeForumModerator(const std::string& mailbox) = 0;
  virtual std::optional<StoredBan> forumBan(const std::string& mailbox) = 0;
  // The newest `maxBans` bans.
  virtual std::vector<StoredBan> forumBans(std::size_t maxBans) = 0;
  // Taken when the account is banned already.
  virtual ForumChange addForumBan(const StoredBan& ban) = 0;
  // Lifts the account's ban only while it is the one `byMailbox` made; false otherwise.
  virtual bool removeForumBan(const std::string& mailbox, const std::string& byMailbox) = 0;
  // The communities `mailbox` is a member of, oldest first.
  virtual std::vector<std::string> communitiesOf(const std::string& mailbox) = 0;
  virtual std::optional<StoredCommunity> community(const std::string& id) = 0;
  // Inserts or replaces the community with its roles, members, channels and access, forgets the
  // wraps and messages of channels it no longer has, and adds `wraps` as addChannelWraps does.
  virtual void saveCommunity(const StoredCommunity& community, const std::vector<StoredWrap>& wraps) = 0;
  // Forgets the community with its channels, wraps, messages and invites.
  virtual void deleteCommunity(const std::string& id) = 0;
  // Adds each wrap unless that device already has one for that channel and generation.
  virtual void addChannelWraps(const std::vector<StoredWrap>& wraps) = 0;
  // The device ids holding a wrap of `gen`, in device order.
  virtual std::vector<std::string> wrappedDevices(const std::string& channel, std::int64_t gen) = 0;
  virtual std::optional<StoredWrap> channelWrap(const std::string& channel, std::int64_t gen,
                                                const std::string& device) = 0;
  // Adds a message and forgets the channel's oldest ones beyond the newest `keep`.
  virtual void addChannelMessage(const std::string& channel, const StoredChannelMessage& message,
                                 std::size_t keep) = 0;
  // The newest `count` messages of the channel, oldest first.
  virtual std::vector<StoredChannelMessage> channelMessages(const std::string& channel, std::size_t count) = 0;
  // Adds an invite, forgetting expired ones and the community's oldest beyond `maxPerCommunity`.
  virtual void putInvite(const StoredInvite& invite, std::size_t maxPerCommunity, std::int64_t now) = 0;
  // The invite under `code` while it is unexpired and has uses left.
  virtual std::optional<StoredInvite> invite(const std::string& code, std::int64_t now) = 0;
  // Takes one use of a good invite; false when it has expired or is used up.
  virtual bool useInvite(const std::string& code, std::int64_t now) = 0;

  // The e-mail id an account named on the relay: one per account, each held by one account.
  // Makes `emailId` the account's id in place of any earlier one; false, changing nothing, when
  // another account holds it.
  virtual bool claimEmailId(const std::string& mailbox, const std::string& emailId) = 0;
  virtual std::optional<std::string> emailIdOf(const std::string& mailbox) = 0;

  // An account's profile picture (4096 bytes), replacing any earlier one.
  virtual void putProfilePicture(const std::string& mailbox, const Bytes& image) = 0;
  virtual void dropProfilePicture(const std::string& mailbox) = 0;
  // The account's username and picture, when it has both.
  virtual std::optional<std::pair<std::string, Bytes>> profilePicture(const std::string& mailbox) = 0;

  // The mail store: the binding of an e-mail id, replacing any earlier one.
  virtual void putEmailBinding(const StoredEmailBinding& binding) = 0;
  virtual std::optional<StoredEmailBinding> emailBinding(const std::string& emailId) = 0;
  // Counts one code sent for `emailId` in its running window of `windowMs` (a new window opens
  // after the last has lapsed); false, counting nothing, once `maxSends` were sent in it.
  virtual bool takeEmailSend(const std::string& emailId, std::int64_t now, std::int64_t windowMs, int maxSends) = 0;
  // The id's code, replacing any earlier one with its wrong tries.
  virtual void putEmailCode(const std::string& emailId, const StoredEmailCode& code) = 0;
  virtual std::optional<StoredEmailCode> emailCode(const std::string& emailId) = 0;
  virtual void countWrongEmailCode(const std::string& emailId) = 0;
  // Forgets the id's code; false when there was none (another call used it first).
  virtual bool dropEmailCode(const std::string& emailId) = 0;
};

}  // namespace halyx
