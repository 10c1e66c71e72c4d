// viewer_trust.cpp: the viewer trust record in the account's body.
#include "core/communities/viewer_trust.h"

#include "core/account/names.h"
#include "core/crypto/encoding.h"

namespace halyx {
namespace {

using nlohmann::json;

// The one length accepted for both first-seen identity keys and device signing keys when the
// record is read; keys of any other length are dropped.
constexpr std::size_t kKeySize = 32;

// Yields nothing for a non-string, for base64 that fails to decode (the exception is swallowed) or
// for a decoded key of the wrong length, such as 31 bytes.
std::optional<Bytes> keyIn(const json& value) {
  if (!value.is_string()) return std::nullopt;
  try {
    Bytes key = base64Decode(value.get_ref<const std::string&>());
    if (key.size() == kKeySize) return key;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// A username's entry needs an integer "version", an integer "at" and a "devices" array, or the
// whole entry is dropped; a bad device inside it is only skipped.
std::optional<CheckedViewer> readChecked(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto version = entry.find("version");
  const auto at = entry.find("at");
  const auto devices = entry.find("devices");
  if (version == entry.end() || !version->is_number_integer() || at == entry.end() || !at->is_number_integer() ||
      devices == entry.end() || !devices->is_array()) {
    return std::nullopt;
  }
  // A negative version is refused, so the unsigned read below cannot wrap; "at" is read as signed
  // and may be negative.
  if (!version->is_number_unsigned() && version->get<std::int64_t>() < 0) return std::nullopt;
  CheckedViewer checked{version->get<std::uint64_t>(), at->get<std::int64_t>(), {}};
  for (const json& device : *devices) {
    if (!device.is_object() || !device.contains("id") || !device.at("id").is_string()) continue;
    const std::string id = device.at("id").get<std::string>();
    auto key = device.contains("dsk") ? keyIn(device.at("dsk")) : std::nullopt;
    // A device needs an id that isValidMailboxCode accepts and a readable 32-byte key; emplace
    // leaves an existing entry in place, so with a duplicate id the first one read wins.
    if (isValidMailboxCode(id) && key) checked.devices.emplace(id, std::move(*key));
  }
  return checked;
}

}  // namespace

json viewerTrustJson(const ViewerTrust& trust) {
  json checked = json::object();
  for (const auto& [user, viewer] : trust.checked) {
    json devices = json::array();
    for (const auto& [id, dsk] : viewer.devices) devices.push_back({{"dsk", base64Encode(dsk)}, {"id", id}});
    checked[user] = {{"at", viewer.checkedAt}, {"devices", std::move(devices)}, {"version", viewer.version}};
  }
  json firstKeys = json::object();
  for (const auto& [user, key] : trust.firstKeys) firstKeys[user] = base64Encode(key);
  // Warnings are written in their stored order, oldest first, which the reader keeps.
  return {{"checked", std::move(checked)}, {"first_keys", std::move(firstKeys)}, {"warned", trust.warned}};
}

ViewerTrust readViewerTrust(const json& body) {
  ViewerTrust trust;
  const auto found = body.find("viewer_trust");
  if (found == body.end() || !found->is_object()) return trust;
  if (const auto keys = found->find("first_keys"); keys != found->end() && keys->is_object()) {
    for (const auto& [user, value] : keys->items()) {
      // A username that isValidUsername refuses is skipped even when its key reads.
      if (auto key = keyIn(value); key && isValidUsername(user)) trust.firstKeys.emplace(user, std::move(*key));
    }
  }
  if (const auto checked = found->find("checked"); checked != found->end() && checked->is_object()) {
    for (const auto& [user, entry] : checked->items()) {
      if (auto viewer = readChecked(entry); viewer && isValidUsername(user)) trust.checked.emplace(user, std::move(*viewer));
    }
  }
  if (const auto warned = found->find("warned"); warned != found->end() && warned->is_array()) {
    for (const json& entry : *warned) {
      // Loading stops at kMaxViewerWarnings, keeping the first entries of the array, which are the
      // oldest; rememberWarning then drops the oldest as new ones arrive.
      if (entry.is_string() && trust.warned.size() < kMaxViewerWarnings) trust.warned.push_back(entry.get<std::string>());
    }
  }
  return trust;
}

}  // namespace halyx
