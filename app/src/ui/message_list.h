// message_list.h: where each message of an open conversation sits in the Messages page's list.
// Bodies are measured once per width and message (a chunk of the conversation that did not change
// keeps its measures), the places are worked out again only when the conversation or the width
// changes, and a frame then draws just the messages in view: a conversation of 100,000 messages
// costs about as much per frame as one of 100.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/state/conversation.h"

namespace halyx {

// The list's measures in pixels, at the window's scale.
struct MessageMetrics {
  float bodyWidth = 80;      // where bodies wrap
  float lineHeight = 16;     // one line of text
  float avatar = 36;         // the avatar beside a message header
  float groupGap = 12;       // space above a message header
  float continuationGap = 4; // space above a message that continues a group

  bool operator==(const MessageMetrics&) const = default;
};

// What a message shows above its body, and where it starts.
struct MessageSlot {
  float top = 0;           // from the list's top
  float height = 0;        // separator, header and body together
  bool separator = false;  // a day separator comes first
  bool header = false;     // avatar, name and time; false for a continuation
};

// One chunk's per-message measures, kept while the chunk is part of the conversation.
struct MeasuredChunk {
  std::shared_ptr<const MessageChunk> chunk;
  std::vector<float> bodyHeights;  // at MessageLayout::metrics.bodyWidth
  std::vector<std::int32_t> days;  // the local calendar day of each message
};

struct MessageLayout {
  std::string handle;  // the conversation laid out
  MessageMetrics metrics;
  std::vector<MeasuredChunk> chunks;  // in the conversation's order
  std::vector<std::size_t> chunkStarts;  // index of each chunk's first message
  std::vector<MessageSlot> slots;     // one per message, oldest first
  float height = 0;                   // the whole list
};

// The height of `body` wrapped at `width`.
using MeasureBody = std::function<float(const std::string& body, float width)>;

// The local calendar day of a message time (milliseconds since the epoch), as a number that
// differs between any two days.
std::int32_t localDay(std::int64_t millis);

// Brings `layout` up to `conversation` of `handle` at `metrics`, measuring only the bodies of
// chunks it has not measured at this width. Returns true when anything moved.
bool updateMessageLayout(MessageLayout& layout, const std::string& handle, const Conversation& conversation,
                         const MessageMetrics& metrics, const MeasureBody& measure);

// The messages [first, last) that overlap the band from `top` to `bottom` of the list.
std::pair<std::size_t, std::size_t> visibleMessages(const MessageLayout& layout, float top, float bottom);

// The message at index `index` of the laid-out conversation.
const StoredMessage& messageAt(const MessageLayout& layout, std::size_t index);

}  // namespace halyx
