// record_shape.cpp: the member lists and size caps of the records the relay stores.
#include "server/relay/record_shape.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "core/wire/json_fields.h"

namespace halyx {
namespace {

using Members = std::initializer_list<std::string_view>;

bool onlyMembers(const nlohmann::json& object, Members allowed) {
  if (!object.is_object()) return false;
  return std::all_of(object.items().begin(), object.items().end(), [&allowed](const auto& item) {
    return std::find(allowed.begin(), allowed.end(), item.key()) != allowed.end();
  });
}

// The base64 length of `size` bytes, so a payload can be refused before it is decoded.
constexpr std::size_t base64Size(std::size_t size) { return (size + 2) / 3 * 4; }

// The payload of a blob with only "payload" and "sig", when its text fits `maxPayload`.
std::optional<nlohmann::json> boundedPayload(const nlohmann::json& blob, std::size_t maxPayload) {
  if (!onlyMembers(blob, {"payload", "sig"})) return std::nullopt;
  const auto payload = wire::textField(blob, "payload");
  if (!payload || payload->size() > base64Size(maxPayload)) return std::nullopt;
  return wire::parseUnverifiedPayload(*payload);
}

}  // namespace

bool hasDeviceListShape(const nlohmann::json& blob) {
  const auto payload = boundedPayload(blob, kMaxDeviceListPayload);
  if (!payload || !onlyMembers(*payload, {"v", "type", "mailbox", "aik", "version", "ts", "devices", "user"})) {
    return false;
  }
  const auto devices = payload->find("devices");
  if (devices == payload->end() || !devices->is_array()) return false;
  return std::all_of(devices->begin(), devices->end(),
                     [](const nlohmann::json& device) { return onlyMembers(device, {"id", "dsk", "name", "added"}); });
}

bool hasPrekeyBundleShape(const nlohmann::json& blob) {
  const auto payload = boundedPayload(blob, kMaxPrekeyPayload);
  return payload && onlyMembers(*payload, {"v", "type", "device", "spk", "spk_id", "ts"});
}

}  // namespace halyx
