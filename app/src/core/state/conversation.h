// conversation.h: one conversation's stored direct messages, in time order, kept in shared
// immutable chunks. Copying a conversation (every Snapshot does) copies chunk references, not
// messages; a change copies only the chunk it touches; and each chunk keeps its own JSON text,
// so saving an account with a long history re-encodes only what changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/crypto/secret.h"

namespace halyx {

struct StoredMessage {
  std::string id;          // the payload's message id
  std::int64_t ts = 0;     // the sender's clock, milliseconds since the Unix epoch
  bool outgoing = false;   // sent by this account (from this or another own device)
  std::string body;        // the message text
  std::string relay;       // label of the relay it went through
  std::string device;      // id of the device that sent it

  bool operator==(const StoredMessage&) const = default;
};

// Up to a few hundred consecutive messages and their JSON form: the message objects, compact,
// separated by commas, without brackets. starts[i] is where message i's object begins in json.
struct MessageChunk {
  std::vector<StoredMessage> messages;
  SecretBytes json;
  std::vector<std::size_t> starts;
};

class Conversation {
 public:
  Conversation() = default;

  // Messages in the order given (a stored conversation is already in time order).
  static Conversation fromMessages(std::vector<StoredMessage> messages);

  // Inserts after every message with the same or an earlier time, so equal times keep arrival
  // order. Only the chunk that receives the message is copied.
  void insert(StoredMessage message);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::vector<std::shared_ptr<const MessageChunk>>& chunks() const { return chunks_; }

  // All messages, oldest first (a copy: for tests and small conversations).
  std::vector<StoredMessage> messages() const;

  // Appends the conversation's JSON array to `out`.
  void writeJson(SecretBytes& out) const;

 private:
  std::vector<std::shared_ptr<const MessageChunk>> chunks_;
  std::size_t size_ = 0;
};

// The compact JSON object of one message, members in ascending name order, appended to `out`.
void writeMessageJson(const StoredMessage& message, SecretBytes& out);

}  // namespace halyx
