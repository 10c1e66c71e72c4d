// rate_budget_test.cpp: token buckets by key: each key's own budget and refill, and the bound on
// the keys tracked at once.
#include <gtest/gtest.h>

#include "server/common/rate_budget.h"

namespace halyx {
namespace {

TEST(RateBudget, EachKeyHasItsOwnMinuteOfCallsAndRefills) {
  RateBudget budget(3, 100);
  std::int64_t now = 1000000;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(budget.take("alice", now)) << i;
  EXPECT_FALSE(budget.take("alice", now));
  EXPECT_TRUE(budget.take("bob", now)) << "another key is untouched";
  now += 20000;  // a third of a minute brings back one call
  EXPECT_TRUE(budget.take("alice", now));
  EXPECT_FALSE(budget.take("alice", now));
  now += 10 * 60000;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(budget.take("alice", now)) << "never more than a minute's worth " << i;
  EXPECT_FALSE(budget.take("alice", now));
}

TEST(RateBudget, TracksAtMostItsKeysAndForgetsFullBucketsToMakeRoom) {
  RateBudget budget(2, 3);
  std::int64_t now = 1000000;
  for (const char* key : {"a", "b", "c"}) EXPECT_TRUE(budget.take(key, now)) << key;
  EXPECT_FALSE(budget.take("d", now)) << "every tracked bucket is still in use";
  EXPECT_TRUE(budget.take("a", now)) << "tracked keys go on";
  now += 60000;  // every bucket is full again, the same as untracked
  EXPECT_TRUE(budget.take("d", now));
  EXPECT_TRUE(budget.take("e", now));
}

}  // namespace
}  // namespace halyx
