// account_state.h: everything the Core knows about the user's account, as one model: identity
// and device keys, the verification device's public data, the PIN check, contacts, stored
// conversations, the alert log, ratchet sessions, prekeys and settings. It reaches the disk only
// inside the encrypted body of the halyx file.
//
// Every Snapshot carries a full copy, so the parts that grow with the account's history
// (conversations, sessions, seen ids) are shared immutable pieces that a change replaces: a copy
// costs the same for a new account and for one with years of messages.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/communities/viewer_trust.h"
#include "core/config.h"
#include "core/crypto/secret.h"
#include "core/messaging/ratchet.h"
#include "core/state/alerts.h"
#include "core/state/conversation.h"
#include "core/wire/prekey_bundle.h"
#include "core/wire/signed_blob.h"

namespace halyx {

// A signed prekey as another device published it.
struct DevicePrekey {
  Bytes spk;  // 32-byte X25519 public key
  std::uint32_t spkId = 0;
  std::int64_t ts = 0;
};

struct ContactDevice {
  std::string id;
  Bytes dsk;  // 32-byte Ed25519 device signing key
  std::string name;
  std::optional<DevicePrekey> prekey;
};

struct Contact {
  std::string handle;
  std::string mailbox;
  Bytes aik;  // identity public key as last accepted
  bool verified = false;
  bool blocked = false;
  bool request = false;
  std::uint64_t version = 0;  // version of the last applied device list
  bool keyChanged = false;
  std::vector<ContactDevice> devices;
  std::optional<SignedBlob> pendingList;  // present only while keyChanged holds
  std::string pendingRelay;
  std::int64_t lastFetched = 0;  // when its device list was last fetched; memory only
};

// The account's identity group.
struct Identity {
  std::string handle;
  std::string mailbox;
  std::string verifierId2;
  std::string verifierId3;
  std::string verifierChip;
  Bytes verifierEd;  // 32 bytes or empty
  Bytes verifierX;   // 32 bytes or empty
  Bytes aikPub;
  SecretBytes aikPriv;  // empty on a device that does not hold the account key
  std::string deviceId;
  std::string deviceName;
  std::string pinSalt;      // base64 of 16 bytes
  SecretBytes pinCheck;     // base64 text of the 32-byte PIN check (allows guessing the PIN)
  std::string emailId;
  bool emailBound = false;
  bool emailVerified = false;
  Bytes dskPub;
  SecretBytes dskPriv;
  std::vector<SignedPrekey> spks;  // current one first
  SignedBlob myList;               // the account's own signed device list
  bool revoked = false;
};

// A message the user wrote that has not reached the relay yet. It keeps the id and time it got
// when it was written, so every attempt, including one after a crash, is the same message to its
// receivers, whose seen ids drop a second copy.
struct OutboxItem {
  RelayKind kind = RelayKind::Duz;
  std::string handle;  // the contact it goes to
  std::string text;
  std::string id;       // the payload id
  std::int64_t ts = 0;  // the payload time
  std::string error;    // why the last attempt failed; empty before the first failure
};

// A sealed envelope from a contact whose safety number changed, kept unopened until the user
// adopts the new key (then it is read like a new arrival) or declines or blocks the contact.
struct HeldEnvelope {
  RelayKind kind = RelayKind::Duz;
  Bytes sealed;
  std::int64_t time = 0;  // when it arrived
};

// Sessions with one remote device, newest first.
using SessionMap = std::map<std::string, std::vector<RatchetSession>>;
// Ids of messages already handled, oldest first.
using SeenIds = std::vector<std::string>;
// Channel id to generation to 32-byte key.
using ChannelKeys = std::map<std::string, std::map<std::int64_t, SecretBytes>>;

struct AccountState {
  Identity identity;
  std::uint32_t currentSpkId = 0;
  std::int64_t currentSpkCreated = 0;
  std::vector<Contact> contacts;
  std::map<std::string, Conversation> conversations;  // keyed by the contact's username
  std::vector<OutboxItem> outbox;                     // in the order written
  std::map<std::string, std::vector<HeldEnvelope>> held;  // by contact username, oldest first
  AlertLog alerts;
  std::shared_ptr<const SessionMap> sessions = std::make_shared<const SessionMap>();
  std::map<std::string, DevicePrekey> ownPrekeys;
  std::shared_ptr<const SeenIds> seen = std::make_shared<const SeenIds>();
  bool requestsOpen = true;
  std::int64_t tos = 0;
  std::vector<std::string> pins;
  std::vector<std::string> seenReports;
  Bytes avatar;  // exactly 4096 bytes, or empty
  ChannelKeys channelKeys;
  ViewerTrust viewerTrust;  // who channel keys may be wrapped to

  bool hasAccountKey() const { return !identity.aikPriv.empty(); }
};

// The body of the halyx file: compact JSON with members in ascending name order, every member
// written (empty arrays and objects included). The text is secret and lives in wiped memory.
SecretBytes serializeState(const AccountState& state);

// A new model from a body object. Throws the JSON reader's error for a missing required member or
// a wrong type, and "this account uses the old handle directory and has to be created again"
// when the stored device list does not parse or belongs to another identity key. The caller's
// model is untouched by a failure, since the result is built on its own.
AccountState loadState(const nlohmann::json& body);

}  // namespace halyx
