// process_envelope.cpp: reading one opened envelope: who sent it and from which device, checked
// against the signed device lists; the ratchet session that opens it (or the new one its x3dh
// header starts); the signed payload; duplicates; and where the message is stored.
#include <algorithm>
#include <memory>

#include "core/account/names.h"
#include "core/contacts/contact_lookup.h"
#include "core/core.h"
#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "core/devices/account_apply.h"
#include "core/devices/account_fetch.h"
#include "core/messaging/envelope.h"
#include "core/messaging/held_messages.h"
#include "core/messaging/message_log.h"
#include "core/messaging/payload.h"
#include "core/messaging/x3dh.h"
#include "core/wire/device_list.h"

namespace halyx {
namespace {

constexpr std::size_t kMaxSessionsPerDevice = 5;

[[noreturn]] void decryptionFailed() {
  throw std::runtime_error("decryption failed (tampered, replayed, or unknown session)");
}

std::optional<Bytes> ownDeviceKey(const AccountState& state, const std::string& device) {
  const auto list = readDeviceList(state.identity.myList);
  if (!list) return std::nullopt;
  for (const DeviceEntry& entry : list->devices) {
    if (entry.id == device) return entry.dsk;
  }
  return std::nullopt;
}


std::optional<Bytes> contactDeviceKey(const Contact& contact, const std::string& device) {
  for (const ContactDevice& entry : contact.devices) {
    if (entry.id == device) return entry.dsk;
  }
  return std::nullopt;
}

// The signing key of a copy's sending device, from this account's list (read again once when the
// device is not on it yet: it may have been linked a moment ago).
Bytes ownSenderKey(Core& core, RelayKind kind, const std::string& device) {
  if (auto key = ownDeviceKey(core.state(), device)) return *key;
  applyOwnAccount(core, fetchAccount(core, kind, core.state().identity.mailbox), kind);
  if (auto key = ownDeviceKey(core.state(), device)) return *key;
  throw std::runtime_error("message from a device not in your account's signed device list");
}

// The account of a sender who is not a contact yet: its signed list must carry the username the
// envelope claims, and that name must be free among the contacts.
RemoteAccount strangerAccount(Core& core, RelayKind kind, const Envelope& envelope) {
  RemoteAccount account = fetchAccount(core, kind, envelope.mailbox);
  if (account.list.user != envelope.from) {
    throw std::runtime_error("That message did not come from the account's username.");
  }
  if (findContact(core.state(), envelope.from)) {
    throw std::runtime_error("@" + envelope.from + " already belongs to another contact.");
  }
  return account;
}

Bytes strangerDeviceKey(const RemoteAccount& account, const Envelope& envelope) {
  for (const DeviceEntry& entry : account.list.devices) {
    if (entry.id == envelope.fromDevice) return entry.dsk;
  }
  throw std::runtime_error("@" + envelope.from + " device " + groupedDeviceId(envelope.fromDevice) +
                           " is not in their signed device list");
}

// A stranger whose message opened and verified becomes a contact marked as a message request.
void addMessageRequest(Core& core, RelayKind kind, const Envelope& envelope, const RemoteAccount& account) {
  try {
    core.addContactFromAccount(kind, envelope.mailbox, envelope.from, account);
  } catch (const std::exception&) {
    throw std::runtime_error("Could not add @" + envelope.from);
  }
  Contact* added = contactWithMailbox(core.state(), envelope.mailbox);
  if (!added) throw std::runtime_error("Could not add @" + envelope.from);
  added->request = true;
  core.addAlert("info", "Message request from @" + envelope.from + ". Accept or decline it here.");
}

[[noreturn]] void held(const Contact& contact) {
  throw HeldMessage(contact.handle, "held: safety number with @" + contact.handle + " changed; verify first");
}

// The contact device's signing key, reading the contact again once when the device is new.
Bytes contactSenderKey(Core& core, RelayKind kind, Contact& contact, const std::string& device) {
  if (auto key = contactDeviceKey(contact, device)) return *key;
  applyContactAccount(core, contact, fetchAccount(core, kind, contact.mailbox), kind);
  if (contact.keyChanged) held(contact);
  if (auto key = contactDeviceKey(contact, device)) return *key;
  throw std::runtime_error("@" + contact.handle + " device " + groupedDeviceId(device) +
                           " is not in their signed device list");
}

const SignedPrekey* keptPrekey(const Identity& identity, std::uint32_t id) {
  const auto found = std::find_if(identity.spks.begin(), identity.spks.end(),
                                  [&](const SignedPrekey& spk) { return spk.id == id; });
  return found == identity.spks.end() ? nullptr : &*found;
}

// The plaintext, with the session that opened it moved (or, for a new session, put) in front.
SecretBytes decrypt(Core& core, const Envelope& envelope, const Bytes& senderKey) {
  AccountState& state = core.state();
  auto sessions = std::make_shared<SessionMap>(*state.sessions);
  auto& list = (*sessions)[envelope.fromDevice];
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto plaintext = ratchetDecrypt(list[i], envelope.message);
    if (!plaintext) continue;
    std::rotate(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(i), list.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    state.sessions = std::move(sessions);
    return std::move(*plaintext);
  }
  if (!envelope.x3dh) decryptionFailed();
  // A first message whose ephemeral key already started a session is a replay: answering it
  // would put a second copy of that session in front, on which replies no longer decrypt.
  if (std::any_of(list.begin(), list.end(), [&](const RatchetSession& s) { return s.initEk == envelope.x3dh->ek; })) {
    decryptionFailed();
  }
  if (!constantTimeEqual(envelope.x3dh->ik, senderKey)) {
    throw std::runtime_error("X3DH identity key does not match signed device key");
  }
  const SignedPrekey* spk = keptPrekey(state.identity, envelope.x3dh->spkId);
  if (!spk) throw std::runtime_error("message uses an expired prekey");
  RatchetSession session;
  try {
    session = x3dhRespond(state.identity.dskPriv, state.identity.dskPub, senderKey, *spk, envelope.x3dh->ek);
  } catch (const CryptoError&) {
    decryptionFailed();
  }
  auto plaintext = ratchetDecrypt(session, envelope.message);
  if (!plaintext) decryptionFailed();
  list.insert(list.begin(), std::move(session));
  if (list.size() > kMaxSessionsPerDevice) list.resize(kMaxSessionsPerDevice);
  state.sessions = std::move(sessions);
  return std::move(*plaintext);
}

}  // namespace

void Core::processEnvelope(RelayKind kind, const std::string& text) {
  const Envelope envelope = readEnvelope(text);
  const bool copy = envelope.mailbox == state_.identity.mailbox;
  Bytes senderKey;
  std::string conversation;
  std::optional<RemoteAccount> stranger;
  if (copy) {
    if (envelope.fromDevice == state_.identity.deviceId) return;
    senderKey = ownSenderKey(*this, kind, envelope.fromDevice);
  } else if (Contact* contact = contactWithMailbox(state_, envelope.mailbox)) {
    if (contact->blocked) return;
    if (contact->keyChanged) held(*contact);
    senderKey = contactSenderKey(*this, kind, *contact, envelope.fromDevice);
    conversation = contact->handle;
  } else {
    // A stranger becomes a contact only once the message has proved to come from that account.
    stranger = strangerAccount(*this, kind, envelope);
    senderKey = strangerDeviceKey(*stranger, envelope);
    conversation = envelope.from;
  }

  const SecretBytes plaintext = decrypt(*this, envelope, senderKey);
  MessagePayload payload = readMessagePayload(plaintext, envelope.fromDevice, state_.identity.deviceId,
                                              envelope.message.header, senderKey);
  if (wasSeen(state_, payload.id)) return;
  rememberSeen(state_, payload.id);

  if (copy) {
    if (payload.conv == state_.identity.handle) throw std::runtime_error("malformed sync message");
    if (!findContact(state_, payload.conv) && isValidMailboxCode(envelope.peer)) {
      try {
        addContactByMailbox(kind, envelope.peer, payload.conv);
      } catch (const std::exception&) {
      }
    }
    conversation = payload.conv;
  } else if (payload.conv != state_.identity.handle) {
    throw std::runtime_error("message was addressed to a different account");
  }
  if (stranger) addMessageRequest(*this, kind, envelope, *stranger);
  storeMessage(state_, conversation,
               StoredMessage{payload.id, payload.ts, copy, std::move(payload.body), relayLabel(kind),
                             envelope.fromDevice});
}

}  // namespace halyx
