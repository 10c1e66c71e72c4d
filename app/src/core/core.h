// core.h: the account engine. It owns the profile's folder (and the lock that keeps a second
// process out of it) and everything the account does. Only the Worker thread calls it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/account/pin_check.h"
#include "core/communities/community.h"
#include "core/config.h"
#include "core/crypto/secret.h"
#include "core/devices/account_fetch.h"
#include "core/devices/device_link.h"
#include "core/forums/board_state.h"
#include "core/relay/relay_state.h"
#include "core/state/account_state.h"
#include "core/vault/halyx_file.h"
#include "core/vault/key_protection.h"
#include "device/device_transport.h"

namespace halyx {

class Core {
 public:
  // Creates the data directory with its parents (owner-only) and locks it for this process.
  // Throws std::runtime_error "This profile is already open in another Halyx DM window." when
  // another process has it, or a runtime error naming the folder when it cannot be created.
  explicit Core(const AppConfig& config);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  const AppConfig& config() const { return config_; }
  const std::filesystem::path& halyxPath() const { return halyxFile_.path(); }
  bool halyxFileExists() const { return halyxFile_.exists(); }
  // The profile's halyx file, which holds the halyx key while the account is open.
  HalyxFile& halyxFile() { return halyxFile_; }

  // Removes "session.bin" from the profile folder; login state is never kept on disk, so any
  // such file is stale. Failures are ignored.
  void deleteSessionFile() const;

  // Ends the session: removes "session.bin", wipes the relay tokens, drops the halyx key, empties
  // the model and forgets what was known about each relay.
  void logout();

  // Signing up, unlocking and starting over (account_setup.cpp). Every refusal throws the text
  // the user sees; PINs are read, never kept.

  // A new account with fresh keys, its first signed prekey and device list and its PIN check,
  // written to a new halyx file. Checks the username on each enabled relay first. An empty
  // device name stands for this computer's name. Before the file is written a failure leaves no
  // file; a failure writing it leaves the account locked and the model empty.
  void createAccount(const std::string& username, const std::string& deviceName, const SecretBytes& pin,
                     bool hello, const std::optional<VerifierRecord>& device = std::nullopt);
  // Opens the halyx file and loads the account. A failure before the model is loaded leaves the
  // account locked. A file whose key the board wraps needs the board (see verifier_board.cpp).
  void unlock(const SecretBytes& pin, const std::string& username);
  // Wraps the halyx key again with a new PIN and saves; the PIN check stays the one made before.
  void setPin(const SecretBytes& pin, bool hello);
  // Moves a locked account's halyx file aside and returns the text shown as the onboarding message.
  std::string setAsideHalyx();
  // Records that the user accepted the terms (version 1) and saves when that is new.
  void acceptTerms();

  // Asks the relay whether someone who knows `pin` owns `username`; needs no account here
  // (pin_check_relay.cpp).
  PinCheckResult checkPinOnRelay(const std::string& username, const SecretBytes& pin);

  // What the Core knows of each relay in memory: whether this device registered its account and
  // prekey there since the last unlock.
  bool isRegistered(RelayKind kind) const { return registered_[static_cast<std::size_t>(kind)]; }
  void markRegistered(RelayKind kind) { registered_[static_cast<std::size_t>(kind)] = true; }
  void resetRelayState() {
    registered_ = {};
    ownListReadAt_ = {};
  }

  // The account is open exactly while the halyx file holds the key.
  bool isUnlocked() const { return halyxFile_.isUnlocked(); }

  // The account model. Every operation that changes it saves it.
  const AccountState& state() const { return state_; }
  AccountState& state() { return state_; }

  // The model as the body of the halyx file.
  SecretBytes serializeState() const { return halyx::serializeState(state_); }

  // Replaces the model with the content of `body`; on failure the model is unchanged.
  void loadState(const nlohmann::json& body) { state_ = halyx::loadState(body); }

  // The empty model of a profile without an open account.
  void resetState() { state_ = AccountState{}; }

  // Writes the model into the halyx file. Throws "halyx is locked" without the key. A new file
  // whose folder could not be synced afterwards is saved all the same, with a "warn" alert.
  void save();

  // Loads the model from the body the halyx file just opened. When the body cannot be read or
  // loaded, locks the file and empties the model before the error goes on, so a half-loaded
  // account is never shown or saved over the file.
  void loadOpenedBody(const SecretBytes& body);

  // Appends to the alert log at the current time; the caller saves.
  void addAlert(std::string level, std::string text);

  // The active key protections in one line while unlocked; empty while locked.
  std::string keyProtectionSummary() const { return halyxFile_.describeProtection(); }

  // This device was removed from the account's device list.
  bool isRevoked() const { return state_.identity.revoked; }

  // The safety number of every contact whose identity key is known, by handle; empty while
  // locked. Each number costs thousands of hashes, so it is computed once per pair of keys.
  std::map<std::string, std::string> safetyNumbers();

  // Joining an existing account from this computer (devices/pending_link.cpp). startLink makes
  // this device's signing keys and offers them through the relay of `kind`; the PIN is kept, in
  // wiped memory, for the halyx file made once the primary device approved. Throws "an account
  // already exists in this profile", "PIN must be at least 8 characters", "device name must be at
  // most 64 printable ASCII characters" and "link offer: <reason>".
  void startLink(RelayKind kind, const std::string& deviceName, const SecretBytes& pin);
  // Forgets the pending link and its keys.
  void cancelLink() { pendingLink_.reset(); }
  bool hasPendingLink() const { return pendingLink_.has_value(); }
  const std::optional<PendingLink>& pendingLink() const { return pendingLink_; }
  // Asks the relay whether the primary device approved; once it has, this computer becomes that
  // account's device: its halyx file is made and opened, and true is returned. False while it
  // waits or when no link is pending. Throws "link status: <reason>" and the texts of
  // internal::readLinkStatus; the link stays pending after a failure.
  bool pollLinkStatus();

  // Direct messages (messaging/). Every refusal throws the text the user sees.

  // Puts a message to the contact `handle` into the outbox, which the account keeps, and tries to
  // send what waits for the relay of `kind` at once. A message that could not go stays queued with
  // its error and is tried again at every poll. Throws "halyx is locked".
  void queueMessage(RelayKind kind, const std::string& handle, const std::string& text);
  // Sends the queued messages of the relay of `kind` in order, stopping at the first failure,
  // which is recorded on the message (and told in one alert per message and distinct error).
  void flushOutbox(RelayKind kind);
  // Removes the queued message `id`; the user gave up on it. Unknown ids change nothing.
  void discardQueuedMessage(const std::string& id);
  // Seals `text` to every device of the contact and, as copies, to this account's other devices,
  // and posts them in one call (messaging/send_message.cpp). `isRequest` marks the first message
  // of a friend request, which may be short and go to an unverified contact.
  void sendMessage(RelayKind kind, const std::string& handle, const std::string& text, bool isRequest);
  // sendMessage with the payload id and time the message got when it was written.
  void sendMessageAs(RelayKind kind, const std::string& handle, const std::string& text, bool isRequest,
                     const std::string& id, std::int64_t ts);
  // Reads one opened envelope that came through the relay of `kind`: checks its sender against
  // the signed device lists, decrypts, verifies and stores it (messaging/process_envelope.cpp).
  // Throws the reason it is refused; a message held for a changed safety number throws
  // HeldMessage (messaging/held_messages.h).
  void processEnvelope(RelayKind kind, const std::string& text);
  // The key envelopes to a device with signing key `dsk` are sealed to, converted once per run.
  const Bytes& envelopeKeyFor(const Bytes& dsk);

  // Contacts (contacts/). Every change is saved before any relay hears of it, so a relay failure
  // never loses it.

  // Looks `handle` up on the hosted relay, adds the account as a contact and sends it the first
  // message of a friend request.
  void sendFriendRequest(const std::string& handle);
  // Clears a contact's request mark and lets it through a closed request setting.
  void acceptRequest(const std::string& handle);
  // Sets or clears a block and gives every enabled relay the new lists; a relay that fails only
  // adds a "warn" alert. Blocking also drops what was held from the contact.
  void setBlocked(const std::string& handle, bool blocked);
  // Opens or closes the account to messages from strangers.
  void setRequestsOpen(bool open);
  // Gives the relay of `kind` the mailboxes of the blocked contacts.
  void syncBlocks(RelayKind kind);
  // Reports a contact's account to the relay of `kind`; no message content is sent.
  void reportContact(RelayKind kind, const std::string& handle, const std::string& reason);
  // Reads a contact's account again from the relay of `kind` (an unknown name is ignored).
  void refetchContactKeys(RelayKind kind, const std::string& handle);
  // Marks a contact's safety number as compared, or not (an unknown name changes nothing).
  void setVerified(const std::string& handle, bool verified);

  // Adds the account of `mailbox` as the contact `handle`, or refreshes the contact that already
  // has this mailbox, from the relay of `kind`.
  void addContactByMailbox(RelayKind kind, const std::string& mailbox, const std::string& handle);
  // addContactByMailbox with the account already fetched from that relay.
  void addContactFromAccount(RelayKind kind, const std::string& mailbox, const std::string& handle,
                             const RemoteAccount& account);
  // Tells the relay of `kind` whether strangers may write and which contacts may.
  void syncRequests(RelayKind kind);
  // Adopts the device list a contact's new identity key signed, once the user chose to, and then
  // reads the messages held while it waited. Nothing for an unknown contact or one with no
  // pending list.
  void acceptNewIdentityKey(const std::string& handle);

  // The periodic work the Worker's loop drives. The features behind it (messaging, forums and
  // communities) live in their own files; until those exist the rest of the work does nothing.

  // The unlocked poll of one relay (fetch_messages.cpp): registers there first when needed (and
  // when that fails reads the own device list at once, to learn of a revocation), and reads this
  // account's own device list again at least every 60 seconds, which is how a linked device learns
  // of new and revoked devices. Nothing on a revoked device.
  void fetchMessages(RelayKind kind);
  // Replaces the signed prekey when the newest is 7 days old (messaging/prekey_rotation.cpp): the
  // new one goes in front, at most 4 are kept, each relay is registered again at its next use, and
  // an alert tells the user. Nothing while locked or when not due.
  void rotateSignedPrekey();
  void rotateSignedPrekeyAt(std::int64_t now);

  // Communities and their channels (communities/). Each operation throws the text the user sees
  // ("halyx is locked" first; those marked revoked also "This device was revoked"), checks its
  // inputs before any relay call, registers on the hosted relay when needed, and ends a change
  // with a loud refresh. Relay refusals come as communityErrorText.

  // Reads the community list again, hands out channel keys to new devices and fetches the
  // selected channel. A quiet refresh (the Worker's) changes nothing and throws nothing on a
  // disabled, failing or garbled relay; only registration failures propagate.
  void refreshCommunities(bool quiet);
  // Creates a community (revoked) and keys its first channels; returns its id.
  std::string createCommunity(const std::string& name);
  // Joins by a 16-character invite code (revoked); returns the community id.
  std::string joinCommunity(const std::string& code);
  // A new invite code, also kept as the community's inviteCode.
  std::string createInvite(const std::string& communityId);
  void deleteCommunity(const std::string& communityId);
  // Adds a channel (revoked) with a fresh key, selects it and returns its id.
  std::string createChannel(const std::string& communityId, const std::string& name);
  void deleteChannel(const std::string& communityId, const std::string& channelId);
  // Replaces a channel's role access; the relay then marks it stale and the key is rotated.
  void setChannelAccess(const std::string& communityId, const std::string& channelId,
                        const std::vector<RoleAccess>& access);
  void createRole(const std::string& communityId, const std::string& name, int perms);
  void setRolePerms(const std::string& communityId, const std::string& roleId, int perms);
  // Gives or takes a role; leaves the channels it made stale rotated when this account may.
  void setMemberRole(const std::string& communityId, const std::string& user, const std::string& roleId, bool add);
  // Removes a member (the own username leaves the community).
  void removeMember(const std::string& communityId, const std::string& user);
  // Rotates every stale channel of the community when this account manages channels.
  void rotateStaleChannels(const std::string& communityId);
  // Selects a channel (empty: none) and fetches its messages.
  void openChannel(const std::string& channelId);
  // Reads a channel's messages, taking this device's key wrap when its key is new here.
  void fetchChannelMessages(const std::string& communityId, const std::string& channelId);
  // Seals and posts a message of 1 to 2000 bytes (revoked), then fetches the channel again.
  void sendChannelMessage(const std::string& communityId, const std::string& channelId, const std::string& text);
  // Makes a key of generation `gen`, wraps it to the viewers' confirmed devices and keeps it once
  // the relay took the wraps.
  void uploadNewChannelKey(const std::string& communityId, const std::string& channelId, std::int64_t gen,
                           const std::vector<ChannelViewer>& viewers);
  // Wraps each held current key to confirmed viewer devices that have no wrap yet.
  void distributeChannelKeys();
  // A new key under the next generation for the channel's current viewers (manage channels).
  void rotateChannelKey(const std::string& communityId, const std::string& channelId);
  const std::vector<Community>& communities() const { return communities_; }
  const std::string& selectedChannel() const { return selectedChannel_; }
  // The public forum board of the hosted relay (forums/). Every operation needs the account
  // unlocked ("halyx is locked") and throws the text the user reads; each local check fails before
  // any relay call, and a failed call changes nothing here. The board lives in memory; pins and
  // the reports already announced are saved with the account.
  const ForumBoard& forumBoard() const { return board_; }
  ForumBoard& forumBoard() { return board_; }
  // Reads the board, the staff lists for staff, checks for new reports and reads the open post
  // again. Loud, it throws "no relay is configured", "Board: <reason>", "Board list was
  // unreadable" and the first failure of a later step; quiet (the Worker's maintenance), it never
  // throws for the relay and leaves what it could not read unchanged.
  void refreshBoard(bool loud);
  // Makes `postId` the open post and reads it whole. Throws "That post is gone", "Board: <reason>".
  void openPost(const std::string& postId);
  // Staff only on the relay. Returns the new id. Throws the name rule's text, "This device was
  // revoked", "no relay is configured", "That category already exists", "This account is not on
  // the relay yet. Wait a moment and try again.", the role refusals of boardErrorText.
  std::string createCategory(const std::string& name);
  // Throws "That category is gone", the role refusals, "Board: <reason>"; then refreshes loudly.
  void deleteCategory(const std::string& categoryId);
  // Returns the new post's id. Throws "Pick a category", the title and body rules' texts, "This
  // device was revoked", "That category is gone", "You are banned from posting.", "Board: <reason>".
  std::string createPost(const std::string& categoryId, const std::string& title, const std::string& body);
  // Throws "That post is gone", the role refusals, "Board: <reason>"; then refreshes loudly.
  void deletePost(const std::string& postId);
  // Then reads the post again. Throws "That post is gone", the reply rule's text, "This device was
  // revoked", "You are banned from posting.", "Board: <reason>".
  void replyToPost(const std::string& postId, const std::string& body);
  // Then reads the post again (and the staff lists for staff). Throws "That reply is gone", the
  // role refusals, "Board: <reason>".
  void deleteReply(const std::string& postId, const std::string& replyId);
  // Reports a post, or one of its replies when `replyId` is not empty, to the board's staff.
  // Throws "You are banned from posting.", "That post is gone", "That reply is gone", the reason
  // rule's text, "Board: <reason>".
  void reportBoardItem(const std::string& postId, const std::string& replyId, const std::string& reason);
  // Staff only. Throws "Only the owner or a moderator can do that.", "That account cannot be
  // banned.", the reason rule's text, "That account is already banned.", "Board: <reason>".
  void banUser(const std::string& user, const std::string& reason);
  // Staff only. Throws "Only the owner or a moderator can do that.", "That account is not
  // banned.", "Only the owner can lift a ban the owner made.", "Board: <reason>".
  void unbanUser(const std::string& user);
  // Owner only. Throws "Only the owner can give moderator permissions.", "name must be 3-24
  // chars: a-z, 0-9, _", "Board: <reason>".
  void addModerator(const std::string& user);
  // Owner only. Throws "Only the owner can revoke moderator permissions.", "That moderator cannot
  // be removed.", "Board: <reason>".
  void removeModerator(const std::string& user);
  // Reads the moderators, bans and reports; a relay that refuses the account empties them.
  // Throws "Board: <reason>".
  void fetchStaff();
  // Pins or unpins a post on this computer only (at most 50, newest first) and saves. Throws
  // "That post is gone", "Unpin one before pinning another.".
  void setPinned(const std::string& postId, bool pinned);
  // Marks every current report as read and saves when that is new; nothing while locked.
  void markReportsSeen();


  // Relay transport. The exchanges themselves (relay_http, relay_keys, relay_tunnel, relay_call,
  // publish_account) are free functions of the Core; it holds their memory-only state, and the
  // endpoints in which the Tor search records the proxy it found.
  RelayState& relays() { return relays_; }
  const RelayState& relays() const { return relays_; }
  RelayEndpoint& relayEndpoint(RelayKind kind) { return config_.relay(kind); }
  RelayEndpoint& mailEndpoint() { return config_.mail; }
  // After the account was published on `kind`: registers there again the records the relay
  // keeps beside the account, and keeps the e-mail record's token for bindEmail.
  void reregisterAfterPublish(RelayKind kind);
  // The verification device's Ed25519 signature over a 32-byte digest. Throws "bad auth digest",
  // "insert verification device" when no device answers, "verification device did not sign".
  Bytes signWithVerificationDevice(ByteView digest);

  // How the verification board is reached (the emulator's socket or USB); tests may put a board
  // of their own in front. Every exchange opens it afresh.
  const DeviceOpener& deviceOpener() const { return deviceOpener_; }
  void setDeviceOpener(DeviceOpener open) { deviceOpener_ = std::move(open); }
  // The profile's "firmware-slot.txt", naming the board image prepared for it.
  std::filesystem::path firmwareSlotFile() const { return config_.dataDir / "firmware-slot.txt"; }

 private:
  // Throws "That username is taken. Choose another." when the relay says so, or the transport's
  // error text when the relay cannot be asked; any other answer counts as free.
  void ensureUsernameFree(RelayKind kind, const std::string& username);

  // Writes a new halyx file holding the model, protected by `pin` (and Windows Hello and the
  // board when asked), leaving it open. A failure leaves the account locked and the model empty.
  void createHalyxFile(const SecretBytes& pin, bool hello, const std::optional<VerifierRecord>& device);
  // Makes this computer the device the finished link describes (pending_link.cpp).
  void becomeLinkedDevice(const PendingLink& link);

  // The verification board (verifier_board.cpp). boardAnswers proves the board of `record` is
  // present with a fresh signed challenge whose counter must exceed every one accepted before in
  // this run (a replayed answer is refused).
  bool boardAnswers(const VerifierRecord& record);
  SecretBytes boardSharedSecret(ByteView ephemeralPublicKey);

  AppConfig config_;
  int profileLock_ = -1;
  DeviceOpener deviceOpener_;
  std::uint32_t lastDeviceCounter_ = 0;  // the highest board counter accepted in this run
  HalyxFile halyxFile_;
  AccountState state_;
  std::array<bool, kRelayKinds.size()> registered_{};
  std::array<std::int64_t, kRelayKinds.size()> ownListReadAt_{};  // when the own list was last read
  RelayState relays_;
  std::optional<PendingLink> pendingLink_;
  // Envelope keys of the devices written to in this run, by the bytes of their signing keys;
  // never saved.
  std::map<std::string, Bytes> envelopeKeys_;
  // Safety numbers already computed, by the four inputs that make them.
  std::map<std::string, std::string> safetyNumberCache_;
  // The community list as last read (memory only) and the channel whose messages are shown.
  std::vector<Community> communities_;
  std::string selectedChannel_;
  ForumBoard board_;  // the forum board as last read; memory only
  // The mail store token the e-mail record of the last publication earned, taken by bindEmail
  // so that one binding names the id once; memory only.
  std::string publishedEmailToken_;

 public:
  // The e-mail second check and profile pictures (email/). Each throws the text the user reads;
  // every local check fails before any call.

  struct EmailBindResult {
    std::string text;
    std::string emailId;
  };
  // Hands `address` to the mail store under the account's e-mail id (made on first use), which
  // the relay first accepts for this account, and sends the first code. Throws "halyx is locked",
  // "Enter an email address", "This account uses a board, so it does not use an email code", "no
  // relay is configured", "The relay did not accept the email id", "Email store: <reason>" and
  // what sendEmailCode throws (the binding stays saved then).
  EmailBindResult bindEmail(const std::string& address);
  // Names the e-mail id to the relay of `kind` and returns its token for the mail store, empty
  // when there is none (a failure leaves a "warn" alert). A taken id is replaced, up to 3 tries.
  std::string registerEmailId(RelayKind kind);
  // Needs no account here: the remote login check sends codes for an id the relay named.
  void sendEmailCode(const std::string& emailId);
  // Returns the success text; marks the account's own id as verified when it is open here.
  std::string verifyEmailCode(const std::string& emailId, const std::string& code);
  // "Use a different email": keeps the id, forgets the binding and the check.
  void resetEmailBinding();
  // The own 32 × 32 picture (4096 RGBA bytes): kept, then given to the hosted relay (registering
  // there first when needed). Throws "That picture could not be used.", "Profile picture: <reason>".
  void setProfilePicture(const Bytes& picture);
  void removeProfilePicture();
  void uploadProfilePicture(RelayKind kind);
  // Reads everyone's pictures from the hosted relay, at most every 20 seconds; a failed call keeps
  // the pictures known so far.
  void fetchAvatars();
  void fetchAvatarsAt(std::int64_t steadyMs);
  // Pictures by username (the own one included), memory only.
  const std::map<std::string, Bytes>& avatars() const { return avatars_; }

 private:
  std::map<std::string, Bytes> avatars_;
  std::optional<std::int64_t> avatarsFetchedAt_;  // steady milliseconds of the last fetch
};

}  // namespace halyx
