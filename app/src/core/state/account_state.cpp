// account_state.cpp: the account model's JSON body, written and read.
#include "core/state/account_state.h"

#include <stdexcept>

#include "core/account/names.h"
#include "core/crypto/encoding.h"
#include "core/vault/secret_json.h"
#include "core/wire/device_list.h"

namespace halyx {
namespace {

using nlohmann::json;

// A stored avatar must decode to exactly this many bytes, or readAvatar replaces it with an empty
// one.
constexpr std::size_t kAvatarSize = 4096;
// Only this many valid pins are read back. Further entries are ignored in array order.
constexpr std::size_t kMaxPins = 50;
// Channel keys of any other length are skipped, both by channelKeysJson and by readChannelKeys.
constexpr std::size_t kChannelKeySize = 32;

// ---- writing ----

json blobJson(const SignedBlob& blob) { return {{"payload", blob.payload}, {"sig", blob.sig}}; }

json prekeyJson(const DevicePrekey& prekey) {
  return {{"spk", base64Encode(prekey.spk)}, {"spk_id", prekey.spkId}, {"ts", prekey.ts}};
}

// Each identity member is written, even when it is empty. The secret keys go into the json as
// base64, and writeMember wipes those strings once they are copied out. pin_check already holds
// base64 text, so its bytes are stored as a string and not encoded again.
json identityJson(const Identity& id) {
  json spks = json::array();
  for (const auto& spk : id.spks) {
    spks.push_back({{"created", spk.created},
                    {"id", spk.id},
                    {"priv", base64Encode(spk.secretKey)},
                    {"pub", base64Encode(spk.publicKey)}});
  }
  return {{"handle", id.handle},
          {"mailbox", id.mailbox},
          {"verifier_id2", id.verifierId2},
          {"verifier_id3", id.verifierId3},
          {"verifier_chip", id.verifierChip},
          {"verifier_ed", base64Encode(id.verifierEd)},
          {"verifier_x", base64Encode(id.verifierX)},
          {"aik_pub", base64Encode(id.aikPub)},
          {"aik_priv", base64Encode(id.aikPriv)},
          {"device_id", id.deviceId},
          {"device_name", id.deviceName},
          {"pin_salt", id.pinSalt},
          {"pin_check", std::string(id.pinCheck.begin(), id.pinCheck.end())},
          {"email_id", id.emailId},
          {"email_bound", id.emailBound},
          {"email_verified", id.emailVerified},
          {"dsk_pub", base64Encode(id.dskPub)},
          {"dsk_priv", base64Encode(id.dskPriv)},
          {"spks", std::move(spks)},
          {"my_list", blobJson(id.myList)},
          {"revoked", id.revoked}};
}

json contactJson(const Contact& contact) {
  json devices = json::array();
  for (const auto& device : contact.devices) {
    json entry = {{"id", device.id}, {"dsk", base64Encode(device.dsk)}, {"name", device.name}};
    // The prekey member appears only when the device has one. readContact reads its absence as
    // nullopt.
    if (device.prekey) entry["prekey"] = prekeyJson(*device.prekey);
    devices.push_back(std::move(entry));
  }
  json out = {{"handle", contact.handle},   {"mailbox", contact.mailbox},
              {"aik", base64Encode(contact.aik)}, {"verified", contact.verified},
              {"blocked", contact.blocked}, {"request", contact.request},
              {"version", contact.version}, {"key_changed", contact.keyChanged},
              {"devices", std::move(devices)}};
  // pending_list and pending_relay are written as a pair. readContact reads pending_relay only
  // when pending_list is present.
  if (contact.pendingList) {
    out["pending_list"] = blobJson(*contact.pendingList);
    out["pending_relay"] = contact.pendingRelay;
  }
  return out;
}

json alertsJson(const AlertLog& alerts) {
  json out = json::array();
  for (const auto& alert : alerts) {
    out.push_back({{"ts", alert.time}, {"level", alert.level}, {"text", alert.text}});
  }
  return out;
}

// Each remote device key maps to its sessions in stored order (newest first), each turned into
// JSON by sessionToJson.
json sessionsJson(const SessionMap& sessions) {
  json out = json::object();
  for (const auto& [key, list] : sessions) {
    json entries = json::array();
    for (const auto& session : list) entries.push_back(sessionToJson(session));
    out[key] = std::move(entries);
  }
  return out;
}

json channelKeysJson(const ChannelKeys& keys) {
  json out = json::object();
  for (const auto& [channel, generations] : keys) {
    json entries = json::array();
    for (const auto& [generation, key] : generations) {
      // Entries with a generation below 1 or a key of the wrong size are dropped without notice. A
      // channel whose entries are all dropped is still written, as an empty array.
      if (generation < 1 || key.size() != kChannelKeySize) continue;
      entries.push_back({{"gen", generation}, {"key", base64Encode(key)}});
    }
    out[channel] = std::move(entries);
  }
  return out;
}

// The object is written by hand so that each conversation's kept chunk JSON is copied in as it is
// and not rebuilt. Handles come out in std::map order, which is ascending.
void writeConversations(const std::map<std::string, Conversation>& conversations, SecretBytes& out) {
  out.push_back('{');
  bool first = true;
  for (const auto& [handle, conversation] : conversations) {
    if (!first) out.push_back(',');
    first = false;
    appendJson(handle, out);
    out.push_back(':');
    conversation.writeJson(out);
  }
  out.push_back('}');
}

// Appends "name":value and wipes the value's strings.
void writeMember(SecretBytes& out, std::string_view name, json member) {
  // out holds only "{" (size 1) until the first member is written. So the first member gets no
  // comma, and every later member gets one.
  if (out.size() > 1) out.push_back(',');
  appendJson(name, out);
  out.push_back(':');
  appendJson(member, out);
  // Wiped after appending, since a member such as the identity holds secret key strings.
  wipeJson(member);
}

json contactsJson(const std::vector<Contact>& contacts) {
  json out = json::array();
  for (const auto& contact : contacts) out.push_back(contactJson(contact));
  return out;
}

json ownPrekeysJson(const std::map<std::string, DevicePrekey>& prekeys) {
  json out = json::object();
  for (const auto& [key, prekey] : prekeys) out[key] = prekeyJson(prekey);
  return out;
}

json outboxJson(const std::vector<OutboxItem>& outbox) {
  json out = json::array();
  for (const auto& item : outbox) {
    out.push_back({{"body", item.text},
                   {"error", item.error},
                   {"handle", item.handle},
                   {"id", item.id},
                   {"kind", static_cast<int>(item.kind)},
                   {"ts", item.ts}});
  }
  return out;
}

json heldJson(const std::map<std::string, std::vector<HeldEnvelope>>& held) {
  json out = json::object();
  for (const auto& [handle, envelopes] : held) {
    json entries = json::array();
    for (const auto& envelope : envelopes) {
      entries.push_back(
          {{"kind", static_cast<int>(envelope.kind)}, {"sealed", base64Encode(envelope.sealed)}, {"ts", envelope.time}});
    }
    out[handle] = std::move(entries);
  }
  return out;
}

// ---- reading ----

SignedBlob readBlob(const json& object) {
  // Both members are required. at() throws the JSON reader's error when either one is missing.
  return SignedBlob{object.at("payload").get<std::string>(), object.at("sig").get<std::string>()};
}

Bytes readKey(const json& object, const char* name) {
  // Throws when the member is missing (at) or is not a string (get_ref). Errors from base64Decode
  // are not caught here.
  return base64Decode(object.at(name).get_ref<const std::string&>());
}

SecretBytes readSecretKey(const json& object, const char* name) {
  return base64DecodeSecret(object.at(name).get_ref<const std::string&>());
}

std::string optionalText(const json& object, const char* name) {
  const auto found = object.find(name);
  // An absent member gives "". A member that is present but not a string still throws from get.
  return found == object.end() ? "" : found->get<std::string>();
}

bool optionalBool(const json& object, const char* name, bool fallback) {
  const auto found = object.find(name);
  // An absent member gives `fallback`. A member that is present but not a bool throws.
  return found == object.end() ? fallback : found->get<bool>();
}

// Read only when present as a non-empty string.
Bytes optionalKey(const json& object, const char* name) {
  const auto found = object.find(name);
  // An absent member, a non-string or an empty string all give empty bytes, so an identity without
  // verifier keys still loads.
  if (found == object.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
    return {};
  }
  return base64Decode(found->get_ref<const std::string&>());
}

DevicePrekey readPrekey(const json& object) {
  // spk_id is read as a 32-bit unsigned value.
  return DevicePrekey{readKey(object, "spk"), object.at("spk_id").get<std::uint32_t>(),
                      object.at("ts").get<std::int64_t>()};
}

std::vector<SignedPrekey> readSpks(const json& array) {
  std::vector<SignedPrekey> spks;
  // Array order is kept, so the first entry stays the current prekey that loadState takes from the
  // front.
  for (const auto& entry : array) {
    SignedPrekey spk;
    spk.id = entry.at("id").get<std::uint32_t>();
    spk.publicKey = readKey(entry, "pub");
    spk.secretKey = readSecretKey(entry, "priv");
    spk.created = entry.at("created").get<std::int64_t>();
    spks.push_back(std::move(spk));
  }
  return spks;
}

// handle, aik_pub, aik_priv, device_id, device_name, dsk_pub, dsk_priv, spks and my_list are
// required. The other members default to empty or false when absent.
Identity readIdentity(const json& object) {
  Identity id;
  id.handle = object.at("handle").get<std::string>();
  id.mailbox = optionalText(object, "mailbox");
  id.verifierId2 = optionalText(object, "verifier_id2");
  id.verifierId3 = optionalText(object, "verifier_id3");
  id.verifierChip = optionalText(object, "verifier_chip");
  id.verifierEd = optionalKey(object, "verifier_ed");
  id.verifierX = optionalKey(object, "verifier_x");
  id.aikPub = readKey(object, "aik_pub");
  id.aikPriv = readSecretKey(object, "aik_priv");
  id.deviceId = object.at("device_id").get<std::string>();
  id.deviceName = object.at("device_name").get<std::string>();
  id.pinSalt = optionalText(object, "pin_salt");
  const std::string pinCheck = optionalText(object, "pin_check");
  // pin_check is stored as text. Its characters are copied byte for byte into the SecretBytes.
  id.pinCheck.assign(pinCheck.begin(), pinCheck.end());
  id.emailId = optionalText(object, "email_id");
  id.emailBound = optionalBool(object, "email_bound", false);
  id.emailVerified = optionalBool(object, "email_verified", false);
  id.dskPub = readKey(object, "dsk_pub");
  id.dskPriv = readSecretKey(object, "dsk_priv");
  id.spks = readSpks(object.at("spks"));
  id.myList = readBlob(object.at("my_list"));
  id.revoked = optionalBool(object, "revoked", false);
  return id;
}

// The stored device list must be readable and signed by this account's identity key.
void checkOwnDeviceList(Identity& id) {
  const auto list = readDeviceList(id.myList);
  // Throws when readDeviceList gives no list, or when the list's identity key differs from aikPub.
  // The keys are compared with constantTimeEqual.
  if (!list || !constantTimeEqual(list->aik, id.aikPub)) {
    throw std::runtime_error("this account uses the old handle directory and has to be created again");
  }
  // A stored identity with no mailbox takes the mailbox from its signed device list.
  if (id.mailbox.empty()) id.mailbox = list->mailbox;
}

Contact readContact(const json& object) {
  Contact contact;
  contact.handle = object.at("handle").get<std::string>();
  contact.mailbox = optionalText(object, "mailbox");
  contact.aik = readKey(object, "aik");
  // verified, blocked, version and key_changed are required. request defaults to false when
  // absent.
  contact.verified = object.at("verified").get<bool>();
  contact.blocked = object.at("blocked").get<bool>();
  contact.request = optionalBool(object, "request", false);
  contact.version = object.at("version").get<std::uint64_t>();
  contact.keyChanged = object.at("key_changed").get<bool>();
  for (const auto& entry : object.at("devices")) {
    ContactDevice device{entry.at("id").get<std::string>(), readKey(entry, "dsk"),
                         entry.at("name").get<std::string>(), std::nullopt};
    // A device entry without "prekey" keeps std::nullopt.
    if (const auto prekey = entry.find("prekey"); prekey != entry.end()) device.prekey = readPrekey(*prekey);
    contact.devices.push_back(std::move(device));
  }
  if (const auto pending = object.find("pending_list"); pending != object.end()) {
    contact.pendingList = readBlob(*pending);
    contact.pendingRelay = optionalText(object, "pending_relay");
  }
  return contact;
}

std::map<std::string, Conversation> readConversations(const json& object) {
  std::map<std::string, Conversation> out;
  // Each handle maps to an array of message objects, and each object must have all six members.
  // Messages are passed on in stored order, and fromMessages groups them into chunks and writes
  // their JSON again.
  for (const auto& [handle, messages] : object.items()) {
    std::vector<StoredMessage> stored;
    stored.reserve(messages.size());
    for (const auto& m : messages) {
      stored.push_back(StoredMessage{m.at("id").get<std::string>(), m.at("ts").get<std::int64_t>(),
                                     m.at("out").get<bool>(), m.at("body").get<std::string>(),
                                     m.at("via").get<std::string>(), m.at("device").get<std::string>()});
    }
    out[handle] = Conversation::fromMessages(std::move(stored));
  }
  return out;
}

AlertLog readAlerts(const json& array) {
  AlertLog alerts;
  for (const auto& entry : array) {
    alerts.push_back(Alert{entry.at("ts").get<std::int64_t>(), entry.at("level").get<std::string>(),
                           entry.at("text").get<std::string>()});
  }
  return alerts;
}

SessionMap readSessions(const json& object) {
  SessionMap sessions;
  for (const auto& [key, list] : object.items()) {
    // sessions[key] creates the entry even when the stored array is empty, so a device key with no
    // sessions survives a round trip.
    auto& entries = sessions[key];
    for (const auto& session : list) entries.push_back(sessionFromJson(session));
  }
  return sessions;
}

RelayKind readKind(const json& object) {
  const int kind = object.at("kind").get<int>();
  // Any other integer throws, and that fails the whole load.
  if (kind != static_cast<int>(RelayKind::Local) && kind != static_cast<int>(RelayKind::Duz)) {
    throw std::runtime_error("stored relay kind is malformed");
  }
  return static_cast<RelayKind>(kind);
}

// Written by later versions only; an account without them has none.
std::vector<OutboxItem> readOutbox(const json& body) {
  std::vector<OutboxItem> outbox;
  const auto found = body.find("outbox");
  // An absent member gives an empty outbox. A present entry with a missing or mistyped member
  // throws.
  if (found == body.end()) return outbox;
  for (const auto& entry : *found) {
    outbox.push_back(OutboxItem{readKind(entry), entry.at("handle").get<std::string>(),
                                entry.at("body").get<std::string>(), entry.at("id").get<std::string>(),
                                entry.at("ts").get<std::int64_t>(), entry.at("error").get<std::string>()});
  }
  return outbox;
}

std::map<std::string, std::vector<HeldEnvelope>> readHeld(const json& body) {
  std::map<std::string, std::vector<HeldEnvelope>> held;
  const auto found = body.find("held");
  // As with the outbox: absent means none held, and a malformed entry throws.
  if (found == body.end()) return held;
  for (const auto& [handle, entries] : found->items()) {
    auto& envelopes = held[handle];
    for (const auto& entry : entries) {
      envelopes.push_back(HeldEnvelope{readKind(entry), readKey(entry, "sealed"), entry.at("ts").get<std::int64_t>()});
    }
  }
  return held;
}

// Optional settings: a member of another type than expected is skipped.
std::vector<std::string> readIds(const json& body, const char* name, std::size_t limit) {
  // A member that is not an array gives an empty list. Entries that are not strings or fail
  // isValidMailboxCode are skipped and do not count toward `limit`. For example, with limit 50 and
  // 60 valid ids, the first 50 are kept.
  std::vector<std::string> ids;
  const auto found = body.find(name);
  if (found == body.end() || !found->is_array()) return ids;
  for (const auto& entry : *found) {
    if (ids.size() >= limit) break;
    if (entry.is_string() && isValidMailboxCode(entry.get_ref<const std::string&>())) {
      ids.push_back(entry.get<std::string>());
    }
  }
  return ids;
}

Bytes readAvatar(const json& body) {
  const auto found = body.find("avatar");
  if (found == body.end() || !found->is_string()) return {};
  try {
    Bytes avatar = base64Decode(found->get_ref<const std::string&>());
    // A wrong size or a decode error gives an empty avatar, so a bad avatar never fails the load.
    return avatar.size() == kAvatarSize ? avatar : Bytes{};
  } catch (const std::exception&) {
    return {};
  }
}

ChannelKeys readChannelKeys(const json& body) {
  ChannelKeys keys;
  const auto found = body.find("channel_keys");
  if (found == body.end() || !found->is_object()) return keys;
  for (const auto& [channel, entries] : found->items()) {
    // Unlike the required members, every defect here is skipped and never thrown: a bad channel
    // id, a non-array, a missing or mistyped gen or key, a generation below 1, bad base64 or a
    // wrong key length.
    if (!isValidMailboxCode(channel) || !entries.is_array()) continue;
    for (const auto& entry : entries) {
      const auto generation = entry.find("gen");
      const auto key = entry.find("key");
      if (generation == entry.end() || !generation->is_number_integer() || key == entry.end() ||
          !key->is_string()) {
        continue;
      }
      const auto gen = generation->get<std::int64_t>();
      if (gen < 1) continue;
      try {
        SecretBytes bytes = base64DecodeSecret(key->get_ref<const std::string&>());
        // A later entry with the same generation replaces an earlier one.
        if (bytes.size() == kChannelKeySize) keys[channel][gen] = std::move(bytes);
      } catch (const std::exception&) {
      }
    }
  }
  return keys;
}

}  // namespace

SecretBytes serializeState(const AccountState& state) {
  SecretBytes out;
  // Room for the conversations' kept JSON and the rest, so the body is not copied while it grows.
  std::size_t expected = 1 << 16;
  for (const auto& [handle, conversation] : state.conversations) {
    for (const auto& chunk : conversation.chunks()) expected += chunk->json.size() + 1;
  }
  out.reserve(expected);
  out.push_back('{');
  // Members in ascending name order, as every JSON text of the program is written.
  writeMember(out, "alerts", alertsJson(state.alerts));
  writeMember(out, "avatar", base64Encode(state.avatar));
  writeMember(out, "channel_keys", channelKeysJson(state.channelKeys));
  writeMember(out, "contacts", contactsJson(state.contacts));
  // The conversations are raw text and not a json value, so they skip writeMember and write their
  // own separator. Members are already written, so the comma is always needed.
  out.push_back(',');
  appendJson("conversations", out);
  out.push_back(':');
  writeConversations(state.conversations, out);
  writeMember(out, "held", heldJson(state.held));
  writeMember(out, "identity", identityJson(state.identity));
  writeMember(out, "outbox", outboxJson(state.outbox));
  writeMember(out, "own_prekeys", ownPrekeysJson(state.ownPrekeys));
  writeMember(out, "pins", state.pins);
  writeMember(out, "requests_open", state.requestsOpen);
  // seen and sessions are dereferenced, so both shared pointers must be non-null. The member
  // defaults and loadState keep them so.
  writeMember(out, "seen", *state.seen);
  writeMember(out, "seen_reports", state.seenReports);
  writeMember(out, "sessions", sessionsJson(*state.sessions));
  writeMember(out, "tos", state.tos);
  // The body's format number. loadState does not read it.
  writeMember(out, "v", 1);
  writeMember(out, "viewer_trust", viewerTrustJson(state.viewerTrust));
  out.push_back('}');
  return out;
}

AccountState loadState(const nlohmann::json& body) {
  AccountState state;
  // The identity is read and checked first, so a foreign or unreadable device list fails before
  // any other member is read.
  state.identity = readIdentity(body.at("identity"));
  checkOwnDeviceList(state.identity);
  // The current signed prekey's id and creation time come from the first entry in spks.
  if (state.identity.spks.empty()) throw std::runtime_error("the account has no signed prekey");
  state.currentSpkId = state.identity.spks.front().id;
  state.currentSpkCreated = state.identity.spks.front().created;
  for (const auto& contact : body.at("contacts")) state.contacts.push_back(readContact(contact));
  state.conversations = readConversations(body.at("conversations"));
  state.outbox = readOutbox(body);
  state.held = readHeld(body);
  state.alerts = readAlerts(body.at("alerts"));
  // Loaded sessions and seen ids become new shared immutable pieces, which a Snapshot copy then
  // shares.
  state.sessions = std::make_shared<const SessionMap>(readSessions(body.at("sessions")));
  for (const auto& [key, prekey] : body.at("own_prekeys").items()) state.ownPrekeys[key] = readPrekey(prekey);
  state.seen = std::make_shared<const SeenIds>(body.at("seen").get<SeenIds>());
  // When absent, requests are open, the same as the member's default.
  state.requestsOpen = optionalBool(body, "requests_open", true);
  // tos stays 0 unless the member is an integer. Other types are ignored and not thrown.
  if (const auto tos = body.find("tos"); tos != body.end() && tos->is_number_integer()) {
    state.tos = tos->get<std::int64_t>();
  }
  state.pins = readIds(body, "pins", kMaxPins);
  // seen_reports has no count limit, unlike pins.
  state.seenReports = readIds(body, "seen_reports", SIZE_MAX);
  state.avatar = readAvatar(body);
  state.channelKeys = readChannelKeys(body);
  state.viewerTrust = readViewerTrust(body);
  return state;
}

}  // namespace halyx
