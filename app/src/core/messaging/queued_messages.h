// queued_messages.h: the relay's answer to a device reading its queue of sealed envelopes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/crypto/secret.h"

namespace halyx {

struct QueuedBatch {
  std::vector<std::string> ids;  // every entry's relay id, to acknowledge
  std::vector<Bytes> sealed;     // one envelope for each id, empty when its blob was unreadable
  std::int64_t dropped = 0;      // entries the relay dropped from the full queue since the last read
  bool more = false;             // the relay holds more than this answer carried
};

// Reads the answer's "messages" (each an "id" and a base64 "blob"), "dropped" and "more". An entry
// without a text id is skipped (it cannot be acknowledged); one whose blob is missing or not
// base64 keeps its id and gets an empty envelope, which is refused like any that does not open.
// Throws "<label> fetch: malformed answer" when the answer has no "messages" array.
QueuedBatch readQueuedBatch(RelayKind kind, const std::string& body);

}  // namespace halyx
