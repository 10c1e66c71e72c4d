// queued_messages.cpp: reading a queue answer.
#include "core/messaging/queued_messages.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/crypto/encoding.h"

namespace halyx {

QueuedBatch readQueuedBatch(RelayKind kind, const std::string& body) {
  // With exceptions turned off, a body that is not JSON parses to a discarded value. That value is
  // not an object, so it ends in the "malformed answer" throw below.
  const auto json = nlohmann::json::parse(body, nullptr, false);
  const auto messages = json.is_object() ? json.find("messages") : json.end();
  if (!json.is_object() || messages == json.end() || !messages->is_array()) {
    throw std::runtime_error(relayLabel(kind) + " fetch: malformed answer");
  }
  QueuedBatch batch;
  for (const auto& entry : *messages) {
    const auto id = entry.is_object() ? entry.find("id") : entry.end();
    if (!entry.is_object() || id == entry.end() || !id->is_string()) continue;
    // The id is kept before its blob is checked, so `ids` and `sealed` always grow together and
    // entry i of each belongs to the same message.
    batch.ids.push_back(id->get<std::string>());
    const auto blob = entry.find("blob");
    try {
      if (blob == entry.end() || !blob->is_string()) throw std::runtime_error("malformed queue entry");
      batch.sealed.push_back(base64Decode(blob->get_ref<const std::string&>()));
    } catch (const std::exception&) {
      batch.sealed.emplace_back();  // refused like any envelope that does not open
    }
  }
  // "dropped" and "more" are optional. When either is absent or of another type, it keeps its
  // default of 0 or false.
  if (const auto dropped = json.find("dropped"); dropped != json.end() && dropped->is_number_integer()) {
    batch.dropped = dropped->get<std::int64_t>();
  }
  if (const auto more = json.find("more"); more != json.end() && more->is_boolean()) batch.more = more->get<bool>();
  return batch;
}

}  // namespace halyx
