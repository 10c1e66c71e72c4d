// service_options_test.cpp: the services' command line for the relay's message queues: their
// defaults, the values taken, and the one-line reasons for values out of range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/common/options.h"

namespace halyx {
namespace {

std::vector<std::string> withBase(std::vector<std::string> extra) {
  std::vector<std::string> args = {"--data", "/tmp/relay", "--plain-http"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(ServiceOptions, MessageQueuesHaveTheirDocumentedDefaults) {
  const ServiceOptions options = parseServiceOptions(withBase({}));
  EXPECT_EQ(options.queueMessages, 2000u);
  EXPECT_EQ(options.queueBytes, 268435456u);
  EXPECT_EQ(options.messageRetentionDays, 30);
  EXPECT_NE(serviceUsage("halyx-relay").find("[--queue-messages N] [--queue-bytes BYTES] [--message-retention-days DAYS]"),
            std::string::npos);
}

TEST(ServiceOptions, MessageQueueLimitsAreTakenWithinTheirRanges) {
  const ServiceOptions options =
      parseServiceOptions(withBase({"--queue-messages", "5", "--queue-bytes", "1048576", "--message-retention-days", "7"}));
  EXPECT_EQ(options.queueMessages, 5u);
  EXPECT_EQ(options.queueBytes, 1048576u);
  EXPECT_EQ(options.messageRetentionDays, 7);

  struct Case {
    std::string name, value, error;
  };
  const std::vector<Case> cases = {
      {"--queue-messages", "0", "--queue-messages needs a whole number from 1 to 1000000"},
      {"--queue-bytes", "1048575", "--queue-bytes needs a whole number from 1048576 to 1099511627776"},
      {"--message-retention-days", "0", "--message-retention-days needs a whole number from 1 to 3650"},
      {"--message-retention-days", "3651", "--message-retention-days needs a whole number from 1 to 3650"},
      {"--queue-messages", "12x", "--queue-messages needs a whole number from 1 to 1000000"},
  };
  for (const Case& c : cases) {
    std::string error;
    try {
      parseServiceOptions(withBase({c.name, c.value}));
    } catch (const std::runtime_error& thrown) {
      error = thrown.what();
    }
    EXPECT_EQ(error, c.error) << c.name << " " << c.value;
  }
}

}  // namespace
}  // namespace halyx
