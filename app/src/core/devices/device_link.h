// device_link.h: bringing another computer into an account and taking devices out of it. The new
// computer makes a fresh device signing key and offers it through the relay under a link code
// (its device id); the primary device, the only one holding the account identity key, looks the
// code up, lets the user compare fingerprints, lists the device, republishes the signed list and
// leaves the new device a note sealed to its key with the username.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/crypto/secret.h"
#include "core/crypto/sign.h"
#include "core/wire/signed_blob.h"

namespace halyx {

class Core;

inline constexpr std::string_view kLinkNoteInfo = "HalyxDM:link-note:v1\n";

// A device waiting to be linked, as the relay describes it to the primary.
struct LinkOffer {
  std::string deviceId;
  std::string name;
  std::string fingerprint;  // linkFingerprint(dsk), what the user compares with the new device
  Bytes dsk;                // 32 bytes
};

// What the relay says of a link once the primary completed it.
struct LinkedAccount {
  std::string mailbox;
  std::string username;
  SignedBlob list;  // the account's device list, naming this device
};

// A link this computer started and waits for. Everything secret in it is wiped when it goes.
struct PendingLink {
  RelayKind kind = RelayKind::Duz;
  Ed25519KeyPair keys;     // this device's signing keys once linked
  std::string linkId;      // 32 hex characters; whoever holds it reads the link's outcome
  std::string deviceName;  // this device's name in the account's list
  SecretBytes pin;         // the PIN of this computer's halyx file, kept until the file exists
  // Kept once the relay reported the link done, since the relay hands the note out only once.
  std::optional<LinkedAccount> found;
};

// The fingerprint people compare on both computers before approving a link: the first 20 bytes
// of SHA-256 over "HalyxDM:link-fingerprint:v1\n" and the new device's signing key, in lowercase
// hex, groups of 4 separated by spaces.
std::string linkFingerprint(ByteView deviceSigningKey);

// A typed link code as it is sent: only its letters and digits, letters in upper case.
std::string normalizedLinkCode(std::string_view typed);

// The relay's description of the device waiting under `code`, on the primary device. Throws
// "halyx is locked", "only the primary device can link new devices", "link lookup: <reason>" and
// "relay returned inconsistent device" (a key that does not give the offered id, or an offer
// under another code).
LinkOffer linkLookup(Core& core, RelayKind kind, const std::string& code);

// Lists the offered device in a new version of the account's list, publishes it on every enabled
// relay (failures become "warn" alerts) and leaves the sealed note for the new device. Throws
// "halyx is locked", "only the primary device can link new devices", "device limit reached",
// "device already linked" and "link complete: <reason>".
void linkComplete(Core& core, RelayKind kind, const std::string& code, const LinkOffer& offer);

// Removes a device from the account's list, forgets its sessions and prekey, and publishes the
// new list on every enabled relay (failures become "warn" alerts). Throws "halyx is locked",
// "only the primary device can revoke devices", "the primary device cannot revoke itself" and
// "unknown device".
void revokeDevice(Core& core, const std::string& deviceId);

namespace internal {

// The outcome in a link status answer for the pending link: nothing while it is not done.
// Throws "link status: the relay's answer is malformed", "link status did not include a
// mailbox" and "account device list does not include this device".
std::optional<LinkedAccount> readLinkStatus(const std::string& body, const PendingLink& link);

}  // namespace internal
}  // namespace halyx
