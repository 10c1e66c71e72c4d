/*
 * Checks that `addAlert` puts each new alert first and drops the oldest once 200 are held.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/state/alerts.h"

namespace halyx {
namespace {

TEST(AlertLog, NewestFirstAndNeverMoreThan200) {
  AlertLog log;
  for (int i = 0; i < 201; ++i) addAlert(log, "info", "alert " + std::to_string(i), 1000 + i);
  ASSERT_EQ(log.size(), 200u);
  EXPECT_EQ(log.front().text, "alert 200");
  EXPECT_EQ(log.front().time, 1200);
  EXPECT_EQ(log.back().text, "alert 1") << "the oldest was pushed out";
  // With a time of 5, older than every other entry, this alert still goes first: order follows
  // insertion, not time.
  addAlert(log, "danger", "last", 5);
  EXPECT_EQ(log.size(), 200u);
  EXPECT_EQ(log.front().level, "danger");
  EXPECT_EQ(log.back().text, "alert 2");
}

}  // namespace
}  // namespace halyx
