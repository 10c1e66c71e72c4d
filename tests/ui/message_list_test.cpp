// Placing a conversation's messages: bodies measured once per width and chunk, and the band of
// messages a scrolled view shows.
#include "ui/message_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halyx {
namespace {

// The messages get ids "m0", "m1" and so on, with timestamps start, start + step, and onward, all
// with the same body. With a step of 1000 they are one second apart.
Conversation conversationOf(int count, std::int64_t start, std::int64_t step) {
  std::vector<StoredMessage> messages;
  for (int i = 0; i < count; ++i) {
    messages.push_back(StoredMessage{"m" + std::to_string(i), start + i * step, false, "body", "Skyhold", "dev"});
  }
  return Conversation::fromMessages(std::move(messages));
}

// Every body measures 20 pixels tall, and calls counts how many bodies were measured. The returned
// function captures this, so the CountingMeasure must outlive its use.
struct CountingMeasure {
  int calls = 0;
  MeasureBody measure() {
    return [this](const std::string&, float) {
      ++calls;
      return 20.0f;
    };
  }
};

// Only the metrics the layout reads are set. The 36-pixel avatar is taller than a 16-pixel name
// line plus a 20-pixel body, which drives the header height in the next test.
MessageMetrics metricsAt(float width) {
  MessageMetrics metrics;
  metrics.bodyWidth = width;
  metrics.lineHeight = 16;
  metrics.avatar = 36;
  metrics.groupGap = 12;
  metrics.continuationGap = 4;
  return metrics;
}

// updateMessageLayout returns whether the layout changed. The first call measures all 1000 bodies.
// A repeat with the same width measures none and returns false. One inserted message remeasures
// only its chunk, and a new width remeasures all 1001.
TEST(MessageList, MeasuresOnlyWhatChangedAndEverythingForANewWidth) {
  Conversation conversation = conversationOf(1000, 1700000000000, 1000);
  MessageLayout layout;
  CountingMeasure counter;
  ASSERT_TRUE(updateMessageLayout(layout, "alice", conversation, metricsAt(300), counter.measure()));
  EXPECT_EQ(counter.calls, 1000);

  counter.calls = 0;
  EXPECT_FALSE(updateMessageLayout(layout, "alice", conversation, metricsAt(300), counter.measure()));
  EXPECT_EQ(counter.calls, 0) << "an unchanged conversation is not measured again";

  // Its timestamp is later than every other, so it sorts last and takes slot 1000.
  conversation.insert(StoredMessage{"new", 1800000000000, true, "late", "Skyhold", "dev"});
  ASSERT_TRUE(updateMessageLayout(layout, "alice", conversation, metricsAt(300), counter.measure()));
  EXPECT_GT(counter.calls, 0);
  EXPECT_LT(counter.calls, 1000) << "only the chunk that took the message is measured";
  EXPECT_EQ(layout.slots.size(), 1001u);
  EXPECT_EQ(messageAt(layout, 1000).id, "new");

  counter.calls = 0;
  ASSERT_TRUE(updateMessageLayout(layout, "alice", conversation, metricsAt(400), counter.measure()));
  EXPECT_EQ(counter.calls, 1001);
}

TEST(MessageList, PlacesHeadersContinuationsAndTheBandInView) {
  // One message a second: one header, then continuations 4 + 20 pixels tall each.
  const Conversation conversation = conversationOf(100, 1700000000000, 1000);
  MessageLayout layout;
  CountingMeasure counter;
  updateMessageLayout(layout, "alice", conversation, metricsAt(300), counter.measure());
  ASSERT_EQ(layout.slots.size(), 100u);
  EXPECT_TRUE(layout.slots[0].separator);
  EXPECT_TRUE(layout.slots[0].header);
  const float first = 16 + 18 + 12 + 36;  // separator, gap, the avatar (taller than name and body)
  EXPECT_FLOAT_EQ(layout.slots[0].height, first);
  EXPECT_FALSE(layout.slots[1].header);
  EXPECT_FLOAT_EQ(layout.slots[1].top, first);
  // 82 + 99 × 24 gives 2458.
  EXPECT_FLOAT_EQ(layout.height, first + 99 * 24);

  // Slot i ≥ 1 starts at first + (i - 1) × 24, so slot 11 covers first + 240 to first + 264 and
  // holds the top edge first + 241. Slot 21 starts exactly at the bottom edge first + 480 and is
  // left out. That gives the half-open range [11, 21).
  const auto [from, to] = visibleMessages(layout, first + 24 * 10 + 1, first + 24 * 20);
  EXPECT_EQ(from, 11u);
  EXPECT_EQ(to, 21u);
  // A view wholly below the end yields an empty range, where from equals to.
  const auto [none, empty] = visibleMessages(layout, layout.height + 10, layout.height + 100);
  EXPECT_EQ(none, empty);
}

}  // namespace
}  // namespace halyx
