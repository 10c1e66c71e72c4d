// device_link.cpp: the primary device's side of linking and revoking devices, and reading the
// outcome of a link on the new device.
#include "core/devices/device_link.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/account/names.h"
#include "core/core.h"
#include "core/crypto/dh.h"
#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "core/crypto/hash.h"
#include "core/crypto/hpke.h"
#include "core/devices/account_apply.h"
#include "core/devices/account_fetch.h"
#include "core/relay/publish_account.h"
#include "core/relay/relay_call.h"
#include "core/relay/relay_error.h"
#include "core/state/alerts.h"
#include "core/wire/device_list.h"
#include "core/wire/json_fields.h"
#include "core/wire/link_offer.h"

namespace halyx {
namespace {

// Only the first 20 of SHA-256's 32 bytes enter the fingerprint. That gives 40 hex digits, which
// groupedDeviceId shows as 10 groups of 4.
constexpr std::size_t kFingerprintBytes = 20;
// The label is hashed in front of the key, so this digest differs from any other hash taken over
// the same key bytes.
constexpr std::string_view kFingerprintLabel = "HalyxDM:link-fingerprint:v1\n";

void requireOpen(const Core& core) {
  if (!core.isUnlocked()) throw std::runtime_error("halyx is locked");
}

// Only a state holding the account key may change the list, because adoptNextVersion signs the new
// list with identity.aikPriv.
void requirePrimaryToLink(const Core& core) {
  requireOpen(core);
  if (!core.state().hasAccountKey()) throw std::runtime_error("only the primary device can link new devices");
}

// The signed list kept in the identity, read back. A list that fails to read stops the change
// instead of starting again from an empty list.
DeviceList currentList(const Core& core) {
  const auto list = readDeviceList(core.state().identity.myList);
  if (!list) throw std::runtime_error("this account's device list is damaged");
  return *list;
}

// Signs `list` as the next version, adopts it and saves.
void adoptNextVersion(Core& core, DeviceList list) {
  Identity& identity = core.state().identity;
  // Every change raises the version by one, for example 7 to 8. Version, time and handle are set
  // before makeDeviceList, so the signature covers them.
  list.version += 1;
  list.ts = nowMillis();
  list.user = identity.handle;
  identity.myList = makeDeviceList(list, identity.aikPriv);
  core.save();
}

// A relay that fails to take the account becomes a "warn" alert. The remaining relays are still
// tried, and the list already saved stays adopted.
void publishEverywhere(Core& core) {
  for (const RelayKind kind : kRelayKinds) {
    if (!core.config().relay(kind).enabled) continue;
    try {
      publishAccount(core, kind);
    } catch (const std::exception& error) {
      core.addAlert("warn", error.what());
    }
  }
}

// The username is sealed with HPKE to the X25519 form of the new device's signing key. The text
// sent is enc followed by the ciphertext, in base64.
std::string sealedNote(const LinkOffer& offer, const std::string& username) {
  const Bytes recipient = ed25519PublicToX25519(offer.dsk);
  const HpkeSealed sealed = hpkeSeal(recipient, kLinkNoteInfo, {}, username, {}, 0);
  return base64Encode(concatBytes({sealed.enc, sealed.ciphertext}));
}

// The username in a sealed note, or "linked" when there is no note that opens to one.
std::string usernameFromNote(const nlohmann::json& answer, const PendingLink& link) {
  const auto note = wire::textField(answer, "note");
  if (!note || note->empty()) return "linked";
  try {
    const Bytes sealed = base64Decode(*note);
    // A note no longer than the enc part has no ciphertext left to open.
    if (sealed.size() <= kHpkeEncSize) return "linked";
    const SecretBytes secret = ed25519SecretToX25519(link.keys.secretKey);
    const ByteView enc(sealed.data(), kHpkeEncSize);
    const ByteView ciphertext(sealed.data() + kHpkeEncSize, sealed.size() - kHpkeEncSize);
    const auto opened = hpkeOpen(secret, enc, kLinkNoteInfo, {}, ciphertext, {}, 0);
    if (!opened) return "linked";
    const std::string username(opened->plaintext.begin(), opened->plaintext.end());
    // An opened text that is not a valid username is treated like a missing note.
    return isValidUsername(username) ? username : "linked";
  } catch (const CryptoError&) {
    return "linked";
  }
}

bool namesDevice(const DeviceList& list, const std::string& id) {
  return std::any_of(list.devices.begin(), list.devices.end(), [&](const DeviceEntry& d) { return d.id == id; });
}

}  // namespace

std::string linkFingerprint(ByteView deviceSigningKey) {
  const Bytes digest = sha256(concatBytes({kFingerprintLabel, deviceSigningKey}));
  return groupedDeviceId(hexEncode(ByteView(digest.data(), kFingerprintBytes)));
}

// The byte < 128 test keeps only ASCII letters and digits, even where the locale's isalnum accepts
// more. For example, " ab-12 cd" becomes "AB12CD".
std::string normalizedLinkCode(std::string_view typed) {
  std::string code;
  for (const char c : typed) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) && byte < 128) code += static_cast<char>(std::toupper(byte));
  }
  return code;
}

LinkOffer linkLookup(Core& core, RelayKind kind, const std::string& code) {
  requirePrimaryToLink(core);
  const std::string normalized = normalizedLinkCode(code);
  const HttpResponse response = relayCall(core, kind, "GET", "/v1/link/" + normalized, std::nullopt, true);
  if (!relaySucceeded(response)) throw std::runtime_error("link lookup: " + describeRelayError(response));
  // Parsing with exceptions off leaves a malformed body as a discarded value instead of throwing
  // here.
  const nlohmann::json answer = nlohmann::json::parse(response.body, nullptr, false);
  auto deviceId = wire::textField(answer, "device_id");
  auto name = wire::textField(answer, "name");
  auto dsk = wire::keyField(answer, "dsk", kEd25519PublicKeySize);
  // The code is the device id: an offer under another key than the one the code names is not the
  // device the user read the code from.
  if (!deviceId || !dsk || !name || *deviceId != deviceIdFromKey(*dsk) || *deviceId != deviceIdOfLinkCode(code) ||
      !isValidDeviceName(*name)) {
    throw std::runtime_error("relay returned inconsistent device");
  }
  // Derived from the key that passed the checks above, so the user compares what the new device
  // will show for that same key.
  std::string fingerprint = linkFingerprint(*dsk);
  return LinkOffer{std::move(*deviceId), std::move(*name), std::move(fingerprint), std::move(*dsk)};
}

// The list is signed, saved and published before the note is posted. If the post then fails, the
// device stays listed, and a second call stops at "device already linked".
void linkComplete(Core& core, RelayKind kind, const std::string& code, const LinkOffer& offer) {
  requirePrimaryToLink(core);
  DeviceList list = currentList(core);
  // The limit is checked against the entries already in the list, before the new one is added.
  if (list.devices.size() >= kMaxDevices) throw std::runtime_error("device limit reached");
  if (namesDevice(list, offer.deviceId)) throw std::runtime_error("device already linked");
  list.devices.push_back(DeviceEntry{offer.deviceId, offer.dsk, offer.name, nowMillis()});
  adoptNextVersion(core, std::move(list));
  publishEverywhere(core);
  const nlohmann::json body = {{"note", sealedNote(offer, core.state().identity.handle)}};
  const HttpResponse response =
      relayCall(core, kind, "POST", "/v1/link/" + normalizedLinkCode(code) + "/complete", body, true);
  if (!relaySucceeded(response)) throw std::runtime_error("link complete: " + describeRelayError(response));
  // The alert names the device and its grouped id, so the user sees every device joined to the
  // account.
  core.addAlert("warn", "New device linked to your account: \"" + offer.name + "\" (" +
                            groupedDeviceId(offer.deviceId) + ")");
  core.save();
}

void revokeDevice(Core& core, const std::string& deviceId) {
  requireOpen(core);
  if (!core.state().hasAccountKey()) throw std::runtime_error("only the primary device can revoke devices");
  // Refusing the primary's own id keeps the device that signs the list in that list.
  if (deviceId == core.state().identity.deviceId) throw std::runtime_error("the primary device cannot revoke itself");
  DeviceList list = currentList(core);
  const auto gone = std::find_if(list.devices.begin(), list.devices.end(),
                                 [&](const DeviceEntry& d) { return d.id == deviceId; });
  if (gone == list.devices.end()) throw std::runtime_error("unknown device");
  // The name is copied first because erasing the entry invalidates `gone`.
  const std::string name = gone->name;
  list.devices.erase(gone);
  AccountState& state = core.state();
  // Sessions and the own prekey record for that device are forgotten before the shorter list is
  // signed and published.
  dropSessions(state, deviceId);
  state.ownPrekeys.erase(deviceId);
  core.addAlert("warn", "Revoked device \"" + name + "\". It can no longer authenticate or receive new messages.");
  adoptNextVersion(core, std::move(list));
  publishEverywhere(core);
}

namespace internal {

// A false "done" gives nullopt so the caller keeps polling. Any answer that is not an object with
// a boolean "done" throws.
std::optional<LinkedAccount> readLinkStatus(const std::string& body, const PendingLink& link) {
  const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
  if (!answer.is_object() || !answer.contains("done") || !answer.at("done").is_boolean()) {
    throw std::runtime_error("link status: the relay's answer is malformed");
  }
  if (!answer.at("done").get<bool>()) return std::nullopt;
  const auto mailbox = wire::textField(answer, "mailbox");
  if (!mailbox || !isValidMailboxCode(*mailbox)) throw std::runtime_error("link status did not include a mailbox");
  const std::string ownId = deviceIdFromKey(link.keys.publicKey);
  // A missing or unreadable device_list falls through to nullopt. It then meets the same error as
  // a list that does not name this device.
  const auto blob = answer.contains("device_list") ? readSignedBlob(answer.at("device_list")) : std::nullopt;
  const auto list = blob ? readDeviceList(*blob) : std::nullopt;
  // The list must be for the reported mailbox and must name the id derived from this computer's
  // own public key. Only then is the account taken as joined.
  if (!list || list->mailbox != *mailbox || !namesDevice(*list, ownId)) {
    throw std::runtime_error("account device list does not include this device");
  }
  // The username comes from the sealed note and falls back to "linked".
  return LinkedAccount{*mailbox, usernameFromNote(answer, link), *blob};
}

}  // namespace internal
}  // namespace halyx
