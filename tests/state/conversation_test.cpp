/*
 * Tests `Conversation`, which keeps messages sorted by `ts` in chunks that copies share. `insert`
 * places a message by time, keeping equal times in arrival order. A copy that changes reallocates
 * only the chunk it touches, while the others remain the very same objects. `writeJson` writes the
 * compact JSON array of the messages whether it is built by inserts or by `fromMessages`,
 * replacing invalid UTF-8 as it goes.
 */
#include "core/state/conversation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace halyx {
namespace {

StoredMessage message(int number, std::int64_t ts) {
  // The third field alternates with the parity of `number`, so both of its values occur.
  return StoredMessage{"id" + std::to_string(number), ts, number % 2 == 0, "text " + std::to_string(number),
                       "Skyhold", "device"};
}

TEST(Conversation, InsertKeepsTimeOrderAndArrivalOrderForEqualTimes) {
  std::mt19937 random(7);
  std::vector<StoredMessage> reference;
  Conversation conversation;
  for (int i = 0; i < 3000; ++i) {
    // Mostly in order, with late arrivals and many equal times.
    const std::int64_t ts = random() % 10 == 0 ? random() % (i + 1) : i / 3;
    reference.push_back(message(i, ts));
    conversation.insert(message(i, ts));
  }
  // `stable_sort` by `ts` gives the expected order: by time, with equal times in arrival order.
  std::stable_sort(reference.begin(), reference.end(),
                   [](const StoredMessage& a, const StoredMessage& b) { return a.ts < b.ts; });
  EXPECT_EQ(conversation.size(), reference.size());
  EXPECT_EQ(conversation.messages(), reference);
  // More than five chunks shows 3000 messages are split, so inserts across chunk boundaries are
  // exercised.
  EXPECT_GT(conversation.chunks().size(), 5u);
  // The JSON kept chunk by chunk equals the JSON of the same messages written afresh.
  SecretBytes kept;
  SecretBytes fresh;
  conversation.writeJson(kept);
  Conversation::fromMessages(reference).writeJson(fresh);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), std::string(fresh.begin(), fresh.end()));
}

TEST(Conversation, CopiesShareChunksAndChangeOnlyTheirOwn) {
  std::vector<StoredMessage> messages;
  for (int i = 0; i < 1000; ++i) messages.push_back(message(i, i));
  const Conversation original = Conversation::fromMessages(messages);
  Conversation copy = original;
  copy.insert(message(1000, 1000));

  EXPECT_EQ(original.size(), 1000u);
  EXPECT_EQ(original.messages(), messages);
  EXPECT_EQ(copy.size(), 1001u);
  // Every chunk but the one that took the new message is the very same object.
  for (std::size_t i = 0; i + 1 < original.chunks().size(); ++i) {
    // Chunk handles are compared, so equality means identity, not equal contents.
    EXPECT_EQ(copy.chunks()[i], original.chunks()[i]) << i;
  }
  EXPECT_NE(copy.chunks().back(), original.chunks().back());
}

TEST(Conversation, JsonIsTheCompactArrayOfItsMessages) {
  Conversation conversation;
  // Times run from 600 down to 1, so each insert lands in front of everything before it.
  for (int i = 0; i < 600; ++i) conversation.insert(message(i, 600 - i));
  // The body has non-ASCII bytes, quotes and a newline, all of which must round-trip through the
  // JSON.
  conversation.insert(StoredMessage{"x", 5, true, "gr\xC3\xBC\xC3\x9F \"quoted\"\n", "Skyhold", "d"});
  SecretBytes text;
  conversation.writeJson(text);
  const std::string written(text.begin(), text.end());
  const auto parsed = nlohmann::json::parse(written);
  EXPECT_EQ(parsed.dump(), written) << "compact, members in ascending order";
  ASSERT_EQ(parsed.size(), 601u);
  const auto messages = conversation.messages();
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(parsed[i]["id"], messages[i].id);
    EXPECT_EQ(parsed[i]["body"], messages[i].body);
    EXPECT_EQ(parsed[i]["ts"], messages[i].ts);
  }
}

TEST(Conversation, InvalidUtf8IsStoredWithReplacementCharacters) {
  Conversation conversation;
  conversation.insert(StoredMessage{"x", 1, false, "bad \xFF byte", "Skyhold", "d"});
  SecretBytes text;
  conversation.writeJson(text);
  const auto parsed = nlohmann::json::parse(std::string(text.begin(), text.end()));
  // The stray 0xFF byte is replaced by U+FFFD, encoded as EF BF BD, so the output stays valid
  // JSON.
  EXPECT_EQ(parsed[0]["body"], "bad \xEF\xBF\xBD byte");
}

}  // namespace
}  // namespace halyx
