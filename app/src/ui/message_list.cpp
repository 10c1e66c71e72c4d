// message_list.cpp: placing the messages of a conversation, measured once per width.
#include "ui/message_list.h"

#include <algorithm>
#include <ctime>
#include <unordered_map>

namespace halyx {
namespace {

// A message from the same side within this window of the previous one continues its group without
// a header.
constexpr std::int64_t kGroupWindowMillis = 300000;  // 5 minutes

// Stores one body height and one local day per message, in the chunk's order, so place can index
// both by the message's position.
MeasuredChunk measureChunk(const std::shared_ptr<const MessageChunk>& chunk, const MessageMetrics& metrics,
                           const MeasureBody& measure) {
  MeasuredChunk measured{chunk, {}, {}};
  measured.bodyHeights.reserve(chunk->messages.size());
  measured.days.reserve(chunk->messages.size());
  for (const StoredMessage& message : chunk->messages) {
    measured.bodyHeights.push_back(measure(message.body, metrics.bodyWidth));
    measured.days.push_back(localDay(message.ts));
  }
  return measured;
}

// Compares the chunk objects by pointer and position. A chunk replaced by another object counts as
// changed even when its messages are equal.
bool sameChunks(const MessageLayout& layout, const Conversation& conversation) {
  const auto& chunks = conversation.chunks();
  if (chunks.size() != layout.chunks.size()) return false;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i] != layout.chunks[i].chunk) return false;
  }
  return true;
}

// Keeps the measures of chunks still in the conversation and measures the new ones.
void remeasure(MessageLayout& layout, const Conversation& conversation, const MeasureBody& measure) {
  // Keyed by chunk address. Measures are moved out of the layout, and those of chunks no longer in
  // the conversation are dropped with the map.
  std::unordered_map<const MessageChunk*, MeasuredChunk> kept;
  for (MeasuredChunk& measured : layout.chunks) kept.emplace(measured.chunk.get(), std::move(measured));
  layout.chunks.clear();
  for (const auto& chunk : conversation.chunks()) {
    auto found = kept.find(chunk.get());
    layout.chunks.push_back(found != kept.end() ? std::move(found->second)
                                                : measureChunk(chunk, layout.metrics, measure));
  }
}

void place(MessageLayout& layout) {
  const MessageMetrics& m = layout.metrics;
  layout.slots.clear();
  layout.chunkStarts.clear();
  float y = 0;
  const StoredMessage* previous = nullptr;
  std::int32_t previousDay = 0;
  for (const MeasuredChunk& measured : layout.chunks) {
    // The slot index of each chunk's first message, which messageAt searches.
    layout.chunkStarts.push_back(layout.slots.size());
    for (std::size_t i = 0; i < measured.chunk->messages.size(); ++i) {
      const StoredMessage& message = measured.chunk->messages[i];
      MessageSlot slot;
      slot.top = y;
      // The previous message carries across chunks, so a day change at a chunk boundary still gets
      // a separator.
      slot.separator = previous == nullptr || measured.days[i] != previousDay;
      // `previous` is non-null here because a null previous forces a separator. A timestamp
      // earlier than the previous one always starts a new group.
      const bool continues = !slot.separator && message.outgoing == previous->outgoing &&
                             message.ts >= previous->ts && message.ts - previous->ts < kGroupWindowMillis;
      slot.header = !continues;
      if (slot.separator) slot.height += m.lineHeight + 18;
      if (slot.header) {
        // With the default metrics and a 32-pixel body: a header slot takes 12 + max(36, 16 + 32)
        // = 60, plus 16 + 18 = 34 more after a day change; a continuation takes 4 + 32 = 36.
        slot.height += m.groupGap + std::max(m.avatar, m.lineHeight + measured.bodyHeights[i]);
      } else {
        slot.height += m.continuationGap + measured.bodyHeights[i];
      }
      y += slot.height;
      layout.slots.push_back(slot);
      previous = &message;
      previousDay = measured.days[i];
    }
  }
  layout.height = y;
}

}  // namespace

// Since tm_yday is under 366, year × 400 + day never collides. Year 3 day 0 gives 1200 and year 3
// day 1 gives 1201. A failed conversion yields 0.
std::int32_t localDay(std::int64_t millis) {
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return 0;
  return local.tm_year * 400 + local.tm_yday;
}

bool updateMessageLayout(MessageLayout& layout, const std::string& handle, const Conversation& conversation,
                         const MessageMetrics& metrics, const MeasureBody& measure) {
  // A new conversation or new metrics throws every measure away, since body heights depend on the
  // width.
  if (layout.handle != handle || !(layout.metrics == metrics)) {
    layout = MessageLayout{};
    layout.handle = handle;
    layout.metrics = metrics;
  } else if (sameChunks(layout, conversation) && layout.slots.size() == conversation.size()) {
    return false;
  }
  remeasure(layout, conversation, measure);
  place(layout);
  return true;
}

// Two binary searches over slots, which are sorted by top and never overlap. Example: tops 0, 60,
// 96 with heights 60, 36, 94 and the band 70 to 100 give first 1 (0 + 60 ≤ 70) and last 3 (96 <
// 100), so [1, 3).
std::pair<std::size_t, std::size_t> visibleMessages(const MessageLayout& layout, float top, float bottom) {
  const auto& slots = layout.slots;
  const auto first = std::partition_point(slots.begin(), slots.end(),
                                          [top](const MessageSlot& slot) { return slot.top + slot.height <= top; });
  const auto last = std::partition_point(first, slots.end(),
                                         [bottom](const MessageSlot& slot) { return slot.top < bottom; });
  return {static_cast<std::size_t>(first - slots.begin()), static_cast<std::size_t>(last - slots.begin())};
}

// upper_bound finds the first chunk starting after `index`, and the one before it holds the
// message. Example: chunkStarts {0, 50, 120} and index 60 give chunk 1, message 10. `index` must
// be below the slot count.
const StoredMessage& messageAt(const MessageLayout& layout, std::size_t index) {
  const auto after = std::upper_bound(layout.chunkStarts.begin(), layout.chunkStarts.end(), index);
  const std::size_t chunk = static_cast<std::size_t>(after - layout.chunkStarts.begin()) - 1;
  return layout.chunks[chunk].chunk->messages[index - layout.chunkStarts[chunk]];
}

}  // namespace halyx
