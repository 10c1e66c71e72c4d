// device_list.cpp: writing and checking signed device lists.
#include "core/wire/device_list.h"

#include <algorithm>
#include <set>

#include "core/crypto/encoding.h"
#include "core/crypto/hash.h"
#include "core/crypto/sign.h"
#include "core/wire/json_fields.h"

namespace halyx {
namespace {

using wire::int64Field;
using wire::isLowerHex;
using wire::keyField;
using wire::textField;
using wire::unsignedField;

// Usernames are 3 to 24 characters, each a lowercase ASCII letter, a digit or an underscore, so
// "Bob" and "ab" both fail.
bool isUsernameText(std::string_view text) {
  return text.size() >= 3 && text.size() <= 24 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
         });
}

// An entry is kept only when its id is the one derived from its own key, so an id cannot name
// another key. The name may be empty but must be printable ASCII of at most kMaxDeviceNameSize
// bytes.
std::optional<DeviceEntry> readDeviceEntry(const nlohmann::json& entry) {
  auto id = textField(entry, "id");
  auto dsk = keyField(entry, "dsk", kEd25519PublicKeySize);
  auto name = textField(entry, "name");
  const auto added = int64Field(entry, "added");
  if (!id || !dsk || !name || !added) return std::nullopt;
  if (*id != deviceIdFromKey(*dsk) || !isValidDeviceName(*name)) return std::nullopt;
  return DeviceEntry{std::move(*id), std::move(*dsk), std::move(*name), *added};
}

std::optional<std::vector<DeviceEntry>> readDevices(const nlohmann::json& payload) {
  const auto found = payload.find("devices");
  if (found == payload.end() || !found->is_array()) return std::nullopt;
  // A list holds 1 to kMaxDevices entries, and an empty list is refused just like a malformed one.
  if (found->empty() || found->size() > kMaxDevices) return std::nullopt;
  std::vector<DeviceEntry> devices;
  std::set<std::string> ids;
  for (const auto& item : *found) {
    auto entry = readDeviceEntry(item);
    // The set refuses a second entry with the same id. Because ids come from keys, this also
    // refuses the same key listed twice. One bad entry refuses the whole list.
    if (!entry || !ids.insert(entry->id).second) return std::nullopt;
    devices.push_back(std::move(*entry));
  }
  return devices;
}

// "user" may be missing; when present it is a text, empty or a valid username.
std::optional<std::string> readUser(const nlohmann::json& payload) {
  // A missing "user" reads as the empty string, which matches makeDeviceList leaving the member
  // out for an empty username.
  if (!payload.contains("user")) return std::string();
  auto user = textField(payload, "user");
  if (!user || (!user->empty() && !isUsernameText(*user))) return std::nullopt;
  return user;
}

std::optional<DeviceList> readPayload(const nlohmann::json& payload) {
  const auto v = int64Field(payload, "v");
  const auto type = textField(payload, "type");
  // Only version 1 of the "device_list" type is accepted. Members beyond those read here are
  // ignored rather than refused.
  if (!v || *v != 1 || !type || *type != "device_list") return std::nullopt;
  auto mailbox = textField(payload, "mailbox");
  if (!mailbox || !isLowerHex(*mailbox, 32)) return std::nullopt;
  auto aik = keyField(payload, "aik", kEd25519PublicKeySize);
  const auto version = unsignedField(payload, "version");
  const auto ts = int64Field(payload, "ts");
  if (!aik || !version || *version < 1 || !ts) return std::nullopt;
  auto devices = readDevices(payload);
  auto user = readUser(payload);
  if (!devices || !user) return std::nullopt;
  return DeviceList{std::move(*mailbox), std::move(*aik), *version, *ts, std::move(*devices), std::move(*user)};
}

}  // namespace

bool isValidDeviceName(std::string_view name) {
  return name.size() <= kMaxDeviceNameSize && std::all_of(name.begin(), name.end(), [](char c) {
           return static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) <= 126;
         });
}

// 16 of the 32 digest bytes become 32 lowercase hex characters.
std::string deviceIdFromKey(ByteView deviceSigningKey) {
  const Bytes digest = sha256(deviceSigningKey);
  return hexEncode(ByteView(digest.data(), 16));
}

SignedBlob makeDeviceList(const DeviceList& list, ByteView identitySecretKey) {
  nlohmann::json devices = nlohmann::json::array();
  for (const DeviceEntry& device : list.devices) {
    devices.push_back(
        {{"id", device.id}, {"dsk", base64Encode(device.dsk)}, {"name", device.name}, {"added", device.added}});
  }
  // "version" must stay at least 1, or readDeviceList refuses the very list signed here.
  nlohmann::json payload = {{"v", 1},
                            {"type", "device_list"},
                            {"mailbox", list.mailbox},
                            {"aik", base64Encode(list.aik)},
                            {"version", list.version},
                            {"ts", list.ts},
                            {"devices", std::move(devices)}};
  if (!list.user.empty()) payload["user"] = list.user;
  return makeSignedBlob(kDeviceListLabel, payload, identitySecretKey);
}

std::optional<DeviceList> readDeviceList(const SignedBlob& blob) {
  // The payload is read before its signature is checked, because the verifying key is the "aik"
  // inside it. A valid result therefore shows only that the holder of that key signed this list.
  const auto payload = wire::parseUnverifiedPayload(blob.payload);
  if (!payload) return std::nullopt;
  auto list = readPayload(*payload);
  if (!list || !openSignedBlob(kDeviceListLabel, blob, list->aik)) return std::nullopt;
  return list;
}

}  // namespace halyx
