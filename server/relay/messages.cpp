// messages.cpp: the relay's queues of sealed messages. Any account's device posts blobs for the
// devices that accounts currently list; each device reads its own queue in arrival order and
// acknowledges what it has read. A full queue drops its own oldest entries, so one abandoned
// device never makes its account unreachable; entries past the retention time are forgotten.
#include <algorithm>
#include <charconv>
#include <map>

#include <nlohmann/json.hpp>

#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "core/messaging/envelope.h"
#include "core/wire/json_fields.h"
#include "server/common/api.h"
#include "server/relay/relay_api.h"
#include "server/relay/validation.h"

namespace halyx {
namespace {

// One page of a queue: at most this many entries and blob bytes. Base64 and the JSON around each
// entry make the answer about 5.6 MiB at most, well inside the tunnel's 8 MiB size class.
constexpr std::size_t kMaxPageMessages = 256;
constexpr std::size_t kMaxPageBytes = 4 * 1024 * 1024;

// Entries of one post, and ids of one acknowledgement (one page's worth).
constexpr std::size_t kMaxPostedMessages = 256;
constexpr std::size_t kMaxAckIds = kMaxPageMessages;

// A well-formed post; tooLarge when a blob is larger than any envelope a client builds.
struct PostedMessages {
  std::vector<MessageToQueue> messages;
  bool tooLarge = false;
};

std::optional<Bytes> blobOf(const nlohmann::json& entry) {
  const auto text = wire::textField(entry, "blob");
  if (!text || text->empty()) return std::nullopt;
  try {
    return base64Decode(*text);
  } catch (const CryptoError&) {
    return std::nullopt;
  }
}

// {"messages": [{"to": device id, "blob": base64}, ...]} with 1 to kMaxPostedMessages entries and
// nothing else; nothing when any part is malformed.
std::optional<PostedMessages> readPostedMessages(const std::string& body) {
  const auto json = parseJsonObject(body);
  if (!json || json->size() != 1 || !json->contains("messages")) return std::nullopt;
  const nlohmann::json& list = json->at("messages");
  if (!list.is_array() || list.empty() || list.size() > kMaxPostedMessages) return std::nullopt;
  PostedMessages posted;
  for (const nlohmann::json& entry : list) {
    if (!entry.is_object() || entry.size() != 2) return std::nullopt;
    auto to = wire::textField(entry, "to");
    auto blob = blobOf(entry);
    if (!to || !isLowerHexText(*to, 32) || !blob) return std::nullopt;
    if (blob->size() > kMaxSealedEnvelopeSize) posted.tooLarge = true;
    posted.messages.push_back({std::move(*to), std::move(*blob)});
  }
  return posted;
}

// A queue entry id exactly as the relay writes it (decimal, no sign or leading zero), or nothing
// for any other text.
std::optional<std::int64_t> entryIdOf(const std::string& text) {
  std::int64_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size() || id < 1 || std::to_string(id) != text) {
    return std::nullopt;
  }
  return id;
}

// {"ids": [text, ...]} with at most kMaxAckIds texts and nothing else; nothing when malformed.
// Texts that are no entry id of this relay are left out.
std::optional<std::vector<std::int64_t>> readAcknowledgedIds(const std::string& body) {
  const auto json = parseJsonObject(body);
  if (!json || json->size() != 1 || !json->contains("ids")) return std::nullopt;
  const nlohmann::json& list = json->at("ids");
  if (!list.is_array() || list.size() > kMaxAckIds) return std::nullopt;
  std::vector<std::int64_t> ids;
  for (const nlohmann::json& id : list) {
    if (!id.is_string()) return std::nullopt;
    if (const auto known = entryIdOf(id.get_ref<const std::string&>())) ids.push_back(*known);
  }
  return ids;
}

}  // namespace

// Stored only for devices on some account's current list; the others come back by id so that the
// sender refreshes its view of that account.
TunnelAnswer RelayApi::postMessages(const ApiRequest& request) {
  const auto posted = readPostedMessages(request.body);
  if (!posted) return errorAnswer(400, "bad_request");
  if (posted->tooLarge) return errorAnswer(413, "too_large");
  // What a recipient's block list or closed request setting refuses is dropped without a word:
  // the sender cannot tell it from a delivery.
  // A device's owner decides; a key nobody owns yet takes only what every account listing it takes.
  std::map<std::string, bool> accepts;  // by recipient account
  const auto accepted = [&](const std::string& recipient) {
    auto decision = accepts.find(recipient);
    if (decision == accepts.end()) {
      decision = accepts.emplace(recipient, acceptsMessagesFrom(recipient, request.caller->mailbox)).first;
    }
    return decision->second;
  };
  std::vector<MessageToQueue> delivered;
  for (const MessageToQueue& message : posted->messages) {
    const auto owner = store_.deviceOwner(message.device);
    const auto recipients = owner ? std::vector<std::string>{*owner} : store_.mailboxesListingDevice(message.device);
    if (!std::all_of(recipients.begin(), recipients.end(), accepted)) continue;
    delivered.push_back(message);
  }
  const QueueLimits limits{policy_.queueMessages, policy_.queueBytes};
  const auto unknown = delivered.empty() ? std::vector<std::string>{}
                                         : store_.queueMessages(delivered, limits, request.now,
                                                                request.now - policy_.messageRetentionMs);
  return jsonAnswer(200, {{"unknown_devices", unknown}});
}

TunnelAnswer RelayApi::getMessages(const ApiRequest& request) {
  const QueuePage page = store_.messageQueue(request.caller->device, request.now - policy_.messageRetentionMs,
                                             kMaxPageMessages, kMaxPageBytes);
  nlohmann::json entries = nlohmann::json::array();
  for (const QueueEntry& entry : page.entries) {
    entries.push_back({{"id", std::to_string(entry.id)}, {"blob", base64EncodePublic(entry.blob)}});
  }
  return jsonAnswer(200, {{"messages", std::move(entries)}, {"dropped", page.dropped}, {"more", page.more}});
}

TunnelAnswer RelayApi::postMessagesAck(const ApiRequest& request) {
  const auto ids = readAcknowledgedIds(request.body);
  if (!ids) return errorAnswer(400, "bad_request");
  store_.dropQueuedMessages(request.caller->device, *ids);
  return jsonAnswer(200, nlohmann::json::object());
}

}  // namespace halyx
