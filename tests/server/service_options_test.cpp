// service_options_test.cpp: the services' command line for the relay's message queues and its
// forums: their defaults, the values taken, and the one-line reasons for values out of range.
// service_options_test.cpp: the services' command line for the relay's message queues and
// communities: their defaults, the values taken, and the one-line reasons for values out of range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/common/options.h"

namespace halyx {
namespace {

// Every command line starts with a data directory and --plain-http, then adds the options under
// test.
std::vector<std::string> withBase(std::vector<std::string> extra) {
  std::vector<std::string> args = {"--data", "/tmp/relay", "--plain-http"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// The reason a command line with one option of the given value is refused for; empty when taken.
std::string refusalOf(const std::string& name, const std::string& value) {
  // Only std::runtime_error is caught, so any other exception escapes and fails the test.
  try {
    parseServiceOptions(withBase({name, value}));
  } catch (const std::runtime_error& thrown) {
    // The refusal text is returned as is, so the cases compare whole sentences.
    return thrown.what();
  }
  return {};
}

// 268435456 bytes is 256 MiB. The usage line must list the three queue options in this order.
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
  // Each value sits just outside its range: 0 below 1, 1048575 one byte under 1 MiB, and 3651 one
  // over 3650. "12x" shows that trailing characters get the same message as a value out of range.
  const std::vector<Case> cases = {
      {"--queue-messages", "0", "--queue-messages needs a whole number from 1 to 1000000"},
      {"--queue-bytes", "1048575", "--queue-bytes needs a whole number from 1048576 to 1099511627776"},
      {"--message-retention-days", "0", "--message-retention-days needs a whole number from 1 to 3650"},
      {"--message-retention-days", "3651", "--message-retention-days needs a whole number from 1 to 3650"},
      {"--queue-messages", "12x", "--queue-messages needs a whole number from 1 to 1000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusalOf(c.name, c.value), c.error) << c.name << " " << c.value;
}

TEST(ServiceOptions, ForumsHaveNoOwnerUntilOneIsNamedAndTakeTheirLimits) {
  const ServiceOptions defaults = parseServiceOptions(withBase({}));
  // No owner mailbox is set unless one is given, while the owner name has a default.
  EXPECT_EQ(defaults.boardOwnerMailbox, "");
  EXPECT_EQ(defaults.boardOwnerName, "quorvel");
  EXPECT_EQ(defaults.boardPosts, 500u);
  EXPECT_EQ(defaults.boardReplies, 500u);
  EXPECT_EQ(defaults.boardWritesPerMinute, 10);
  EXPECT_EQ(defaults.boardReportsPerMinute, 5);

  // Exactly 32 lowercase hex characters, the only form the refusals below leave open.
  const std::string mailbox = "0123456789abcdef0123456789abcdef";
  const ServiceOptions options =
      parseServiceOptions(withBase({"--board-owner-mailbox", mailbox, "--board-owner-name", "forum_owner", "--board-posts",
                                    "20", "--board-replies", "30", "--board-writes", "2", "--board-reports", "1"}));
  EXPECT_EQ(options.boardOwnerMailbox, mailbox);
  EXPECT_EQ(options.boardOwnerName, "forum_owner");
  EXPECT_EQ(options.boardPosts, 20u);
  EXPECT_EQ(options.boardReplies, 30u);
  EXPECT_EQ(options.boardWritesPerMinute, 2);
  EXPECT_EQ(options.boardReportsPerMinute, 1);

  struct Case {
    std::string name, value, error;
  };
  // Uppercase hex and a 4-character mailbox are refused. "Owner" fails for its capital letter and
  // "ab" for having fewer than three characters. 1001 is one over the replies limit of 1000, which
  // is lower than the 10000 allowed for posts.
  const std::vector<Case> cases = {
      {"--board-owner-mailbox", "0123456789ABCDEF0123456789ABCDEF",
       "--board-owner-mailbox needs a mailbox: 32 characters 0-9, a-f"},
      {"--board-owner-mailbox", "0123", "--board-owner-mailbox needs a mailbox: 32 characters 0-9, a-f"},
      {"--board-owner-name", "Owner", "--board-owner-name needs a username: 3-24 characters a-z, 0-9, _"},
      {"--board-owner-name", "ab", "--board-owner-name needs a username: 3-24 characters a-z, 0-9, _"},
      {"--board-posts", "0", "--board-posts needs a whole number from 1 to 10000"},
      {"--board-replies", "1001", "--board-replies needs a whole number from 1 to 1000"},
      {"--board-writes", "0", "--board-writes needs a whole number from 1 to 1000000"},
      {"--board-reports", "x", "--board-reports needs a whole number from 1 to 1000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusalOf(c.name, c.value), c.error) << c.name << " " << c.value;
  EXPECT_NE(serviceUsage("halyx-relay").find("[--board-owner-mailbox MAILBOX] [--board-owner-name USERNAME]"),
            std::string::npos);
}

TEST(ServiceOptions, CommunityLimitsHaveTheirDocumentedDefaultsAndRanges) {
  const ServiceOptions defaults = parseServiceOptions(withBase({}));
  EXPECT_EQ(defaults.communityMembers, 100u);
  EXPECT_EQ(defaults.communityChannels, 20u);
  EXPECT_EQ(defaults.communityRoles, 20u);
  EXPECT_EQ(defaults.communitiesPerAccount, 20u);
  EXPECT_EQ(defaults.channelMessageBytes, 4096u);
  // 604800 seconds is seven days.
  EXPECT_EQ(defaults.inviteLifetimeSeconds, 604800);
  EXPECT_EQ(defaults.inviteUses, 25);

  // The members, channels, roles and invite-uses values are the lowest their ranges below allow,
  // and 32768 is the highest message size.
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
  // An accepted value leaves error empty, so the comparison with the expected refusal fails.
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

TEST(ServiceOptions, MailDeliveryIsOneWayWithItsPartsAndTheRelayKeyIsChecked) {
  const ServiceOptions defaults = parseServiceOptions(withBase({}));
  // SMTP delivery, the mail directory and the relay key are all unset by default. A code may be
  // sent five times and tried five times.
  EXPECT_TRUE(defaults.smtpUrl.empty());
  EXPECT_TRUE(defaults.mailDir.empty());
  EXPECT_TRUE(defaults.relaySigningKey.empty());
  EXPECT_EQ(defaults.codeSendsPerHour, 5);
  EXPECT_EQ(defaults.codeTries, 5);
  // 43 base64 characters plus "=" make 44, the base64 length of 32 bytes. The bare 43 characters
  // and "AAAA" are both refused.
  const std::string key(43, 'A');
  const ServiceOptions smtp = parseServiceOptions(withBase({"--relay-signing-key", key + "=", "--smtp-url",
                                                            "smtps://mail.example.org:465", "--smtp-from",
                                                            "codes@example.org", "--code-tries", "3"}));
  EXPECT_EQ(smtp.smtpUrl, "smtps://mail.example.org:465");
  EXPECT_EQ(smtp.codeTries, 3);
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--smtp-url", "http://mail.example.org", "--smtp-from", "a@b.cd"},
       "--smtp-url needs smtp://HOST[:PORT] (STARTTLS) or smtps://HOST[:PORT]"},
      {{"--smtp-url", "smtp://mail.example.org"}, "--smtp-url needs --smtp-from"},
      {{"--smtp-url", "smtp://mail.example.org", "--smtp-from", "a@b.cd", "--mail-dir", "/tmp/codes"},
       "--smtp-url and --mail-dir exclude each other"},
      {{"--relay-signing-key", key}, "--relay-signing-key needs the relay's key as it prints it (base64)"},
      {{"--relay-signing-key", "AAAA"}, "--relay-signing-key needs the relay's key as it prints it (base64)"},
      {{"--code-sends", "0"}, "--code-sends needs a whole number from 1 to 1000"},
  };
  for (const Case& c : cases) {
    std::string error;
    try {
      parseServiceOptions(withBase(c.args));
    } catch (const std::runtime_error& thrown) {
      error = thrown.what();
    }
    // args[0] names the first option of the failing case.
    EXPECT_EQ(error, c.error) << c.args[0];
  }
}

}  // namespace
}  // namespace halyx
