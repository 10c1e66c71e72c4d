/*
 * rememberSeen appends message ids to the account's seen list and drops the oldest once
 * kMaxSeenIds is reached. wasSeen looks an id up. A copy of AccountState keeps its own list and
 * does not see later additions.
 */
#include "core/messaging/message_log.h"

#include <gtest/gtest.h>

namespace halyx {
namespace {

TEST(MessageLog, SeenIdsKeepTheNewest5000AndForgetTheOldestFirst) {
  AccountState state;
  // 5003 ids over the 5000 cap push out id0 through id2, leaving id3 first.
  for (int i = 0; i < 5003; ++i) rememberSeen(state, "id" + std::to_string(i));
  ASSERT_EQ(state.seen->size(), kMaxSeenIds);
  EXPECT_EQ(state.seen->front(), "id3");
  EXPECT_EQ(state.seen->back(), "id5002");
  EXPECT_FALSE(wasSeen(state, "id2"));
  EXPECT_TRUE(wasSeen(state, "id3"));
  EXPECT_TRUE(wasSeen(state, "id5002"));
}

TEST(MessageLog, ASnapshotTakenBeforeKeepsItsSeenIds) {
  AccountState state;
  rememberSeen(state, "a");
  const AccountState copy = state;
  rememberSeen(state, "b");
  EXPECT_EQ(*copy.seen, SeenIds{"a"});
  EXPECT_EQ(*state.seen, (SeenIds{"a", "b"}));
}

}  // namespace
}  // namespace halyx
