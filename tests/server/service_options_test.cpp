// service_options_test.cpp: the services' command line for the relay's message queues and
// communities: their defaults, the values taken, and the one-line reasons for values out of range.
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

TEST(ServiceOptions, CommunityLimitsHaveTheirDocumentedDefaultsAndRanges) {
  const ServiceOptions defaults = parseServiceOptions(withBase({}));
  EXPECT_EQ(defaults.communityMembers, 100u);
  EXPECT_EQ(defaults.communityChannels, 20u);
  EXPECT_EQ(defaults.communityRoles, 20u);
  EXPECT_EQ(defaults.communitiesPerAccount, 20u);
  EXPECT_EQ(defaults.channelMessageBytes, 4096u);
  EXPECT_EQ(defaults.inviteLifetimeSeconds, 604800);
  EXPECT_EQ(defaults.inviteUses, 25);

  const ServiceOptions options = parseServiceOptions(
      withBase({"--community-members", "2", "--community-channels", "2", "--community-roles", "3",
                "--communities-per-account", "1", "--channel-message-bytes", "32768", "--invite-lifetime", "60",
                "--invite-uses", "1"}));
  EXPECT_EQ(options.communityMembers, 2u);
  EXPECT_EQ(options.communityChannels, 2u);
  EXPECT_EQ(options.communityRoles, 3u);
  EXPECT_EQ(options.communitiesPerAccount, 1u);
  EXPECT_EQ(options.channelMessageBytes, 32768u);
  EXPECT_EQ(options.inviteLifetimeSeconds, 60);
  EXPECT_EQ(options.inviteUses, 1);

  struct Case {
    std::string name, value, error;
  };
  // A new community needs room for its two channels and three roles; a message post must fit its
  // route's body limit.
  const std::vector<Case> cases = {
      {"--community-channels", "1", "--community-channels needs a whole number from 2 to 1000"},
      {"--community-roles", "2", "--community-roles needs a whole number from 3 to 1000"},
      {"--community-members", "1", "--community-members needs a whole number from 2 to 100000"},
      {"--channel-message-bytes", "32769", "--channel-message-bytes needs a whole number from 16 to 32768"},
      {"--invite-uses", "0", "--invite-uses needs a whole number from 1 to 1000000"},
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
