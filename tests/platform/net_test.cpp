/*
 * Checks that probeLocalPort answers true for a port a loopback listener holds, and false for that
 * same port once the listener has closed.
 */
#include "platform/net.h"

#include <gtest/gtest.h>

#include "support/net.h"

namespace halyx {
namespace {

TEST(ProbeLocalPort, AnswersForAListeningPortOnly) {
  std::uint16_t closedPort = 0;
  {
    test::LoopbackListener listener;
    ASSERT_TRUE(listener.ok());
    EXPECT_TRUE(probeLocalPort(listener.port()));
    closedPort = listener.port();
  }
  EXPECT_FALSE(probeLocalPort(closedPort));
}

}  // namespace
}  // namespace halyx
