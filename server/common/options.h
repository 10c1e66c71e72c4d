// options.h: the command line of halyx-relay and halyx-mail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace halyx {

struct ServiceOptions {
  std::filesystem::path dataDir;
  std::string host = "127.0.0.1";
  std::uint16_t port = 8443;
  bool plainHttp = false;
  std::filesystem::path certificatePem;
  std::filesystem::path privateKeyPem;
  std::string publicAuthority;  // defaults to host:port
  bool printSigningKey = false;
  bool listReports = false;  // print the stored reports of accounts, one JSON object a line, and stop
  std::int64_t keyRotationSeconds = 24 * 3600;
  std::int64_t keyOverlapSeconds = 3600;
  int signupBits = 20;
  std::int64_t tokenLifetimeSeconds = 3600;
  int anonymousCallsPerMinute = 600;  // per call kind, for the calls made without a token
  int userLookupsPerMinute = 300;     // username lookups per device token
  int pinTries = 5;                   // wrong PIN proofs allowed per username and window
  std::int64_t pinTryWindowSeconds = 3600;
  std::size_t maxConnections = 0;  // 0: the open-file limit less a reserve
  int maxLargeBodies = 8;          // bodies above 16 KiB read at once
  std::size_t minUploadRate = 64 * 1024;  // bytes a second a large body must keep up after 60 s
  std::int64_t headerTimeoutSeconds = 10;
  std::int64_t idleTimeoutSeconds = 30;
  std::int64_t bodyTimeoutSeconds = 60;
  std::size_t queueMessages = 2000;            // entries a device's message queue holds
  std::size_t queueBytes = 256 * 1024 * 1024;  // blob bytes a device's message queue holds
  std::int64_t messageRetentionDays = 30;      // queued messages older than this are forgotten
  // The relay's forums: the owner's account (none: the forums have no owner), the username kept
  // for it, how many posts the listing answers and replies a post takes, and per-account budgets.
  std::string boardOwnerMailbox;
  std::string boardOwnerName = "quorvel";
  std::size_t boardPosts = 500;
  std::size_t boardReplies = 500;
  int boardWritesPerMinute = 10;  // posts and replies
  int boardReportsPerMinute = 5;
  std::size_t communityMembers = 100;          // members of one community
  std::size_t communityChannels = 20;          // channels of one community
  std::size_t communityRoles = 20;             // roles of one community, the built-in three included
  std::size_t communitiesPerAccount = 20;      // communities one account belongs to
  std::size_t channelMessageBytes = 4096;      // decoded ciphertext of one channel message
  std::int64_t inviteLifetimeSeconds = 7 * 24 * 3600;
  std::int64_t inviteUses = 25;                // joins one invite code allows
  // The mail store: the relay's signing public key (base64) that its e-mail tokens must carry,
  // how codes are delivered (SMTP, or files in a folder for development; neither: sending answers
  // 503), and the limits on codes.
  std::string relaySigningKey;
  std::string smtpUrl;  // smtp://host[:port] (STARTTLS required) or smtps://host[:port]
  std::string smtpFrom;
  std::filesystem::path smtpCredentials;  // owner-only file: the user name, then the password, a line each
  std::filesystem::path smtpCaFile;       // trust anchors for the SMTP server instead of the system's
  std::filesystem::path mailDir;
  int codeSendsPerHour = 5;  // codes sent per e-mail id an hour
  int codeTries = 5;         // wrong tries per code
};

// The usage text, naming the program.
std::string serviceUsage(const std::string& program);

// Reads the arguments after the program name. Throws std::runtime_error with a one-line reason
// for an unknown option, a missing or bad value, or a missing --data (or certificate and key
// without --plain-http), and for mail delivery options that do not fit together.
ServiceOptions parseServiceOptions(const std::vector<std::string>& args);

}  // namespace halyx
