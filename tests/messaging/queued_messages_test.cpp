/*
 * Checks how readQueuedBatch turns a relay's fetch answer into a batch: which entries count as
 * acknowledged ids, what blob each keeps, the dropped count and the more flag, and the error
 * raised when the answer has no message list.
 */
#include "core/messaging/queued_messages.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace halyx {
namespace {

TEST(QueuedMessages, EveryEntryWithAnIdIsAcknowledgedEvenWhenItsBlobIsUnreadable) {
  // An entry needs a string id to be acknowledged, so the numeric id 9 and the bare string are
  // skipped. An entry with a string id but an unreadable or absent blob still gets an empty sealed
  // entry in the same slot as its id.
  const QueuedBatch batch = readQueuedBatch(
      RelayKind::Duz,
      R"({"messages":[{"id":"7","blob":"AgMF"},{"id":9,"blob":"AgMF"},{"id":"8","blob":"not base64"},{"id":"10"},)"
      R"("junk"],"dropped":4,"more":true})");
  EXPECT_EQ(batch.ids, (std::vector<std::string>{"7", "8", "10"}));
  ASSERT_EQ(batch.sealed.size(), 3u);
  EXPECT_EQ(batch.sealed[0], (Bytes{0x02, 0x03, 0x05}));
  EXPECT_TRUE(batch.sealed[1].empty());
  EXPECT_TRUE(batch.sealed[2].empty());
  EXPECT_EQ(batch.dropped, 4);
  EXPECT_TRUE(batch.more);
}

TEST(QueuedMessages, AnEmptyQueueHasNothingToDo) {
  // With dropped and more absent, they come out as 0 and false.
  const QueuedBatch batch = readQueuedBatch(RelayKind::Local, R"({"messages":[]})");
  EXPECT_TRUE(batch.ids.empty());
  EXPECT_EQ(batch.dropped, 0);
  EXPECT_FALSE(batch.more);
}

TEST(QueuedMessages, AnAnswerWithoutAMessageListIsRefusedWithTheRelaysLabel) {
  // Empty text, non-objects, a missing list, and a messages member that is an object or a string
  // all raise the same error, whose text carries the label tied to RelayKind::Duz.
  for (const char* body : {"", "[]", "{}", R"({"messages":{}})", "not json", R"({"messages":"[]"})"}) {
    try {
      readQueuedBatch(RelayKind::Duz, body);
      ADD_FAILURE() << body;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Skyhold fetch: malformed answer") << body;
    }
  }
}

}  // namespace
}  // namespace halyx
