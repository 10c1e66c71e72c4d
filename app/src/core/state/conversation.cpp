// conversation.cpp: chunked conversations.
#include "core/state/conversation.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/vault/secret_json.h"

namespace halyx {
namespace {

// Insertion lets a chunk grow to twice this size (512 messages). The next insert splits it into
// 256 messages and the rest.
constexpr std::size_t kChunkSize = 256;

using ChunkPtr = std::shared_ptr<const MessageChunk>;

// json holds the messages' objects joined by commas, without brackets, and starts[i] is the offset
// of message i's "{". For example, objects of 10 and 12 bytes give 23 bytes of json and starts {0,
// 11}.
ChunkPtr makeChunk(std::vector<StoredMessage> messages) {
  auto chunk = std::make_shared<MessageChunk>();
  chunk->messages = std::move(messages);
  for (std::size_t i = 0; i < chunk->messages.size(); ++i) {
    if (i > 0) chunk->json.push_back(',');
    chunk->starts.push_back(chunk->json.size());
    writeMessageJson(chunk->messages[i], chunk->json);
  }
  return chunk;
}

// The messages [first, last) of `chunk` as a chunk of their own; their JSON is cut out, not
// written again.
ChunkPtr sliceChunk(const MessageChunk& chunk, std::size_t first, std::size_t last) {
  auto slice = std::make_shared<MessageChunk>();
  slice->messages.assign(chunk.messages.begin() + static_cast<std::ptrdiff_t>(first),
                         chunk.messages.begin() + static_cast<std::ptrdiff_t>(last));
  const std::size_t from = chunk.starts[first];
  // A slice ends one byte before the next message starts, which leaves out the separating comma.
  // With starts {0, 11}, slice [0,1) ends at 10. A slice that reaches the end takes the rest of
  // the json.
  const std::size_t to = last < chunk.starts.size() ? chunk.starts[last] - 1 : chunk.json.size();
  slice->json.assign(chunk.json.begin() + static_cast<std::ptrdiff_t>(from),
                     chunk.json.begin() + static_cast<std::ptrdiff_t>(to));
  // Offsets are shifted so that the slice's first message starts at 0.
  for (std::size_t i = first; i < last; ++i) slice->starts.push_back(chunk.starts[i] - from);
  return slice;
}

// A copy of `chunk` with `message` at `position`; only the new message is written as JSON.
std::shared_ptr<MessageChunk> insertIntoChunk(const MessageChunk& chunk, std::size_t position,
                                              StoredMessage message) {
  SecretBytes text;
  writeMessageJson(message, text);
  auto out = std::make_shared<MessageChunk>();
  out->messages = chunk.messages;
  out->messages.insert(out->messages.begin() + static_cast<std::ptrdiff_t>(position), std::move(message));
  // When appending, a comma goes before the new object unless the chunk is empty. Otherwise the
  // object goes in at message `position`'s start and is followed by a comma.
  const bool atEnd = position == chunk.messages.size();
  const std::size_t at = atEnd ? chunk.json.size() : chunk.starts[position];
  out->json.reserve(chunk.json.size() + text.size() + 1);
  out->json.assign(chunk.json.begin(), chunk.json.begin() + static_cast<std::ptrdiff_t>(at));
  if (atEnd && !chunk.json.empty()) out->json.push_back(',');
  out->json.insert(out->json.end(), text.begin(), text.end());
  if (!atEnd) out->json.push_back(',');
  out->json.insert(out->json.end(), chunk.json.begin() + static_cast<std::ptrdiff_t>(at), chunk.json.end());
  out->starts.assign(chunk.starts.begin(), chunk.starts.begin() + static_cast<std::ptrdiff_t>(position));
  // The new message starts one byte after `at` when a comma was put in front of it.
  out->starts.push_back(atEnd && !chunk.json.empty() ? at + 1 : at);
  for (std::size_t i = position; i < chunk.starts.size(); ++i) {
    // Each later message moves by the new text plus its one comma. For example, an 8-byte object
    // at position 0 of starts {0, 11} gives {0, 9, 20}.
    out->starts.push_back(chunk.starts[i] + text.size() + 1);
  }
  return out;
}

}  // namespace

void writeMessageJson(const StoredMessage& message, SecretBytes& out) {
  nlohmann::json object = {{"body", message.body}, {"device", message.device},
                           {"id", message.id},     {"out", message.outgoing},
                           {"ts", message.ts},     {"via", message.relay}};
  appendJson(object, out);
  wipeJson(object);
}

Conversation Conversation::fromMessages(std::vector<StoredMessage> messages) {
  Conversation conversation;
  conversation.size_ = messages.size();
  // The messages are split in the order given, without sorting: 600 messages make chunks of 256,
  // 256 and 88.
  for (std::size_t start = 0; start < messages.size(); start += kChunkSize) {
    const auto end = std::min(messages.size(), start + kChunkSize);
    conversation.chunks_.push_back(makeChunk(
        {std::make_move_iterator(messages.begin() + static_cast<std::ptrdiff_t>(start)),
         std::make_move_iterator(messages.begin() + static_cast<std::ptrdiff_t>(end))}));
  }
  return conversation;
}

void Conversation::insert(StoredMessage message) {
  ++size_;
  if (chunks_.empty()) {
    chunks_.push_back(makeChunk({std::move(message)}));
    return;
  }
  // The chunk that receives it: the last one that starts no later than the message.
  auto target = chunks_.end() - 1;
  while (target != chunks_.begin() && (*target)->messages.front().ts > message.ts) --target;
  const auto& messages = (*target)->messages;
  // upper_bound puts the message after any with the same time, so messages with equal times keep
  // their arrival order. The chunk must already be sorted by ts.
  const auto position = std::upper_bound(
      messages.begin(), messages.end(), message.ts,
      [](std::int64_t ts, const StoredMessage& stored) { return ts < stored.ts; });
  const auto grown = insertIntoChunk(**target, static_cast<std::size_t>(position - messages.begin()),
                                     std::move(message));
  // A chunk can reach 512 messages. At 513 it is split into 256 messages and 257.
  if (grown->messages.size() <= 2 * kChunkSize) {
    *target = grown;
    return;
  }
  *target = sliceChunk(*grown, 0, kChunkSize);
  chunks_.insert(target + 1, sliceChunk(*grown, kChunkSize, grown->messages.size()));
}

std::vector<StoredMessage> Conversation::messages() const {
  std::vector<StoredMessage> out;
  out.reserve(size_);
  // The result copies every message in chunk order. It is not a view.
  for (const auto& chunk : chunks_) out.insert(out.end(), chunk->messages.begin(), chunk->messages.end());
  return out;
}

void Conversation::writeJson(SecretBytes& out) const {
  out.push_back('[');
  for (std::size_t i = 0; i < chunks_.size(); ++i) {
    if (i > 0) out.push_back(',');
    // Each chunk's json has no brackets, so joining the chunks with commas inside one pair of
    // brackets gives one JSON array.
    out.insert(out.end(), chunks_[i]->json.begin(), chunks_[i]->json.end());
  }
  out.push_back(']');
}

}  // namespace halyx
