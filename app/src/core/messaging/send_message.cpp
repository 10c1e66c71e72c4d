// send_message.cpp: one direct message, sealed once for each device of the contact and, as
// copies, for this account's other devices, and posted to one relay in one call.
#include <algorithm>
#include <memory>
#include <optional>

#include "core/contacts/contact_lookup.h"
#include "core/core.h"
#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "core/devices/account_apply.h"
#include "core/devices/account_fetch.h"
#include "core/messaging/envelope.h"
#include "core/messaging/message_log.h"
#include "core/messaging/payload.h"
#include "core/messaging/x3dh.h"
#include "core/relay/relay_call.h"
#include "core/relay/relay_error.h"
#include "core/state/alerts.h"
#include "core/wire/device_list.h"

namespace halyx {
namespace {

// Contact device lists read more than 30 seconds ago are fetched again before a send. A
// lastFetched of 0 always counts as stale, which is how a send forces a refresh on the next one.
constexpr std::int64_t kContactRefreshMs = 30000;
// Sessions kept per device. sessionWith puts a new session at the front, and sendMessageAs trims
// the back of the list to this size, so the oldest ones are dropped.
constexpr std::size_t kMaxSessionsPerDevice = 5;

// One device that gets its own sealed copy, carrying exactly what sessionWith and sealFor need
// from it.
struct Recipient {
  std::string id;
  Bytes dsk;
  std::optional<DevicePrekey> prekey;
  bool ofContact = false;  // false for this account's own other devices
};

// An id present in the map with an empty session list counts as having no session.
bool hasSession(const AccountState& state, const std::string& device) {
  const auto found = state.sessions->find(device);
  return found != state.sessions->end() && !found->second.empty();
}

// Neither a prekey to start a session with nor a session to continue.
bool unreachable(const AccountState& state, const std::string& device, const std::optional<DevicePrekey>& prekey) {
  return !prekey && !hasSession(state, device);
}

// Builds recipients from this account's own signed device list, skipping this device and taking
// each prekey from ownPrekeys by id. An unreadable list yields no devices, so no copies go to own
// devices.
std::vector<Recipient> ownOtherDevices(const AccountState& state) {
  std::vector<Recipient> devices;
  const auto list = readDeviceList(state.identity.myList);
  if (!list) return devices;
  for (const DeviceEntry& entry : list->devices) {
    if (entry.id == state.identity.deviceId) continue;
    const auto prekey = state.ownPrekeys.find(entry.id);
    devices.push_back(Recipient{entry.id, entry.dsk,
                                prekey == state.ownPrekeys.end() ? std::nullopt : std::optional(prekey->second),
                                false});
  }
  return devices;
}

// Throws "unknown contact" when the handle is not found. Otherwise it returns the contact's
// position in state.contacts, taken as the distance from the vector's start.
std::size_t contactIndex(const AccountState& state, const std::string& handle) {
  const Contact* contact = findContact(state, handle);
  if (!contact) throw std::runtime_error("unknown contact");
  return static_cast<std::size_t>(contact - state.contacts.data());
}

// Reads the contact again when its devices were read long ago or one of them cannot be written
// to, and this account's own list when one of its other devices cannot.
void refreshRecipients(Core& core, RelayKind kind, std::size_t index) {
  // The contact is read through its index each time, and sendMessageAs takes it again after this
  // returns.
  AccountState& state = core.state();
  Contact& contact = state.contacts[index];
  // Example: with lastFetched 0 the elapsed time far exceeds 30000 ms, so the contact is fetched
  // even when every device is reachable.
  const bool stale = nowMillis() - contact.lastFetched > kContactRefreshMs ||
                     std::any_of(contact.devices.begin(), contact.devices.end(), [&](const ContactDevice& device) {
                       return unreachable(state, device.id, device.prekey);
                     });
  if (stale) applyContactAccount(core, contact, fetchAccount(core, kind, contact.mailbox), kind);
  // Own devices are checked separately, and only an unreachable one triggers a fetch of this
  // account's own list.
  const auto own = ownOtherDevices(state);
  if (std::any_of(own.begin(), own.end(), [&](const Recipient& d) { return unreachable(state, d.id, d.prekey); })) {
    applyOwnAccount(core, fetchAccount(core, kind, state.identity.mailbox), kind);
  }
}

// A changed key blocks every send, including requests. An unverified contact blocks only sends
// that are not requests.
void checkVerified(const Contact& contact, bool isRequest) {
  if (contact.keyChanged) {
    throw std::runtime_error("safety number with @" + contact.handle + " changed; verify before sending");
  }
  if (!contact.verified && !isRequest) {
    throw std::runtime_error("@" + contact.handle +
                             " is not verified. Compare safety numbers and mark them verified before sending.");
  }
}

// Contact devices come first with ofContact true, then this account's other devices with it false.
// That flag decides which sends count as reaching the contact.
std::vector<Recipient> recipientsOf(const AccountState& state, const Contact& contact) {
  std::vector<Recipient> recipients;
  for (const ContactDevice& device : contact.devices) {
    recipients.push_back(Recipient{device.id, device.dsk, device.prekey, true});
  }
  const auto own = ownOtherDevices(state);
  recipients.insert(recipients.end(), own.begin(), own.end());
  return recipients;
}

// The newest session with the device, started from its prekey when there is none; nothing when
// neither exists or the prekey cannot start one.
RatchetSession* sessionWith(const Identity& identity, std::vector<RatchetSession>& sessions, const Recipient& device) {
  // The front session is used whenever one exists, even if the device now advertises a newer
  // prekey.
  if (!sessions.empty()) return &sessions.front();
  if (!device.prekey) return nullptr;
  // A prekey that cannot start a session returns nothing and leaves the list empty, and the caller
  // then erases that empty entry.
  try {
    sessions.insert(sessions.begin(), x3dhInitiate(identity.dskPriv, identity.dskPub, device.dsk, device.prekey->spk,
                                                   device.prekey->spkId));
  } catch (const CryptoError&) {
    return nullptr;
  }
  return &sessions.front();
}

struct Outgoing {
  const Contact& contact;
  const std::string& text;
  const std::string& id;
  std::int64_t ts;
};

// The sealed envelope of the message for one device, advancing its session.
Bytes sealFor(Core& core, RatchetSession& session, const Recipient& device, const Outgoing& message) {
  const Identity& identity = core.state().identity;
  MessagePayload payload{message.id, message.ts, message.contact.handle, message.text, {}};
  signMessagePayload(payload, identity.deviceId, device.id, nextSendHeader(session), identity.dskPriv);
  const SecretBytes plaintext = messagePayloadText(payload);
  // The body's text is wiped once it has been copied into the secret plaintext.
  wipeString(payload.body);
  // Braced initializers are evaluated left to right, so x3dhHeaderOf reads the session after
  // ratchetEncrypt has advanced it.
  Envelope envelope{identity.handle, identity.mailbox, message.contact.mailbox, identity.deviceId,
                    ratchetEncrypt(session, plaintext), x3dhHeaderOf(session)};
  return sealEnvelopeTo(device.id, core.envelopeKeyFor(device.dsk), padEnvelope(envelopeJson(envelope)));
}

}  // namespace

// Caches the envelope key of each signing key, keyed by the key's raw bytes as a string, so
// envelopeRecipientKey runs once per distinct key.
const Bytes& Core::envelopeKeyFor(const Bytes& dsk) {
  std::string name(dsk.begin(), dsk.end());
  const auto found = envelopeKeys_.find(name);
  if (found != envelopeKeys_.end()) return found->second;
  return envelopeKeys_.emplace(std::move(name), envelopeRecipientKey(dsk)).first->second;
}

// A new id and the current time. sendMessageAs takes both from the caller, and the outbox entry
// with the same id is removed after a successful post.
void Core::sendMessage(RelayKind kind, const std::string& handle, const std::string& text, bool isRequest) {
  sendMessageAs(kind, handle, text, isRequest, newMessageId(), nowMillis());
}

void Core::sendMessageAs(RelayKind kind, const std::string& handle, const std::string& text, bool isRequest,
                         const std::string& id, std::int64_t ts) {
  if (!isUnlocked()) throw std::runtime_error("halyx is locked");
  if (isRevoked()) throw std::runtime_error("this device has been revoked");
  checkMessageLength(text, isRequest);
  const std::size_t index = contactIndex(state_, handle);
  if (state_.contacts[index].blocked) throw std::runtime_error("@" + handle + " is blocked");
  // The refresh runs before checkVerified, which then looks at the contact as it stands after the
  // fetch.
  refreshRecipients(*this, kind, index);
  const Contact& contact = state_.contacts[index];
  checkVerified(contact, isRequest);

  // Sessions are changed on a copy that replaces state_.sessions only after the loop. An exception
  // other than CryptoError inside the loop leaves the stored sessions untouched.
  auto sessions = std::make_shared<SessionMap>(*state_.sessions);
  nlohmann::json messages = nlohmann::json::array();
  std::size_t reachedContactDevices = 0;
  const Outgoing message{contact, text, id, ts};
  for (const Recipient& device : recipientsOf(state_, contact)) {
    // operator[] creates an empty list for a device without sessions, and that list is erased
    // again below if nothing could be started.
    auto& list = (*sessions)[device.id];
    RatchetSession* session = sessionWith(state_.identity, list, device);
    if (!session) {
      if (list.empty()) sessions->erase(device.id);
      addAlert("warn", "No prekey for device " + groupedDeviceId(device.id) + "; skipped.");
      continue;
    }
    Bytes sealed;
    // A CryptoError while sealing skips only this device. This includes "session cannot send yet"
    // from a session that has not yet received.
    try {
      sealed = sealFor(*this, *session, device, message);
    } catch (const CryptoError&) {
      addAlert("warn", "No prekey for device " + groupedDeviceId(device.id) + "; skipped.");
      continue;
    }
    // Trimming happens only after a successful seal, so a session just inserted at the front is
    // kept.
    if (list.size() > kMaxSessionsPerDevice) list.resize(kMaxSessionsPerDevice);
    messages.push_back({{"to", device.id}, {"blob", base64EncodePublic(sealed)}});
    // Only copies for the contact's devices count. Copies for this account's own devices alone do
    // not make a send possible.
    if (device.ofContact) ++reachedContactDevices;
  }
  state_.sessions = std::move(sessions);
  // The advanced ratchets are saved before anything leaves, so no message key is ever used twice,
  // even by a resend after a crash.
  save();
  // This is thrown after the save, so sessions advanced for own devices are still kept.
  if (reachedContactDevices == 0) throw std::runtime_error("@" + handle + " has no reachable devices (no published prekeys)");

  const HttpResponse answer =
      relayCall(*this, kind, "POST", "/v1/messages", nlohmann::json{{"messages", std::move(messages)}}, true);
  if (!relaySucceeded(answer)) throw std::runtime_error("send via " + relayLabel(kind) + ": " + describeRelayError(answer));

  // The message is stored, marked seen and removed from the outbox only once the relay has
  // accepted it.
  storeMessage(state_, handle, StoredMessage{id, ts, true, text, relayLabel(kind), state_.identity.deviceId});
  rememberSeen(state_, id);
  std::erase_if(state_.outbox, [&](const OutboxItem& item) { return item.id == id; });
  // Parsing does not throw. A body that is not JSON gives a discarded value, which is not an
  // object, so no warning follows.
  const auto body = nlohmann::json::parse(answer.body, nullptr, false);
  const auto unknown = body.is_object() ? body.find("unknown_devices") : body.end();
  if (body.is_object() && unknown != body.end() && unknown->is_array() && !unknown->empty()) {
    // Setting lastFetched to 0 makes refreshRecipients fetch this contact on the next send. The
    // index is looked up again by handle.
    state_.contacts[contactIndex(state_, handle)].lastFetched = 0;
    addAlert("warn", "Some of @" + handle + "'s devices are no longer registered on " + relayLabel(kind) + ".");
  }
  // The second save keeps the stored message, the seen id, the outbox change and any alert.
  save();
}

}  // namespace halyx
