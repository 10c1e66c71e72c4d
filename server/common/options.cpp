// options.cpp: reading the services' command line.
#include "server/common/options.h"

#include <charconv>
#include <stdexcept>

#include "core/account/names.h"
#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "core/crypto/sign.h"

namespace halyx {
namespace {

// Parses the whole of `text` as a signed decimal and keeps it within low to high, both ends
// included; `name` only labels the error. Every failure gives the same message, so "10s", "", "
// 5", "+5" and a number past the int64 range all read as "needs a whole number from low to high".
std::int64_t number(const std::string& name, const std::string& text, std::int64_t low, std::int64_t high) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // std::from_chars stops at the first character that is not a digit, so the end check is what
  // rejects a trailing suffix. A value too large for int64 comes back as a non-empty error code,
  // not as a clamped number.
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    throw std::runtime_error(name + " needs a whole number from " + std::to_string(low) + " to " +
                             std::to_string(high));
  }
  return value;
}

// True only for base64 text that decodes to exactly the length of an Ed25519 public key. A
// decoding failure becomes false, so the caller can give its own message.
bool isPublicKeyText(const std::string& text) {
  try {
    return base64Decode(text).size() == kEd25519PublicKeySize;
  } catch (const CryptoError&) {
    return false;
  }
}

void readListen(ServiceOptions& options, const std::string& text) {
  const auto colon = text.rfind(':');
  // No colon, or nothing before it, is refused here; an empty or non-numeric port is refused by
  // number.
  if (colon == std::string::npos || colon == 0) throw std::runtime_error("--listen needs HOST:PORT");
  options.host = text.substr(0, colon);
  // The range 1 to 65535 makes the cast to uint16_t lossless.
  options.port = static_cast<std::uint16_t>(number("--listen", text.substr(colon + 1), 1, 65535));
}

// Applies one option and its value, so an option given twice keeps its last value. Each numeric
// option has its own range, and every cast to int narrows a value already bounded far below the
// int maximum.
void readValue(ServiceOptions& options, const std::string& name, const std::string& value) {
  if (name == "--data") {
    options.dataDir = value;
  } else if (name == "--listen") {
    readListen(options, value);
  } else if (name == "--cert") {
    options.certificatePem = value;
  } else if (name == "--key") {
    options.privateKeyPem = value;
  } else if (name == "--public-authority") {
    options.publicAuthority = value;
  } else if (name == "--key-rotation") {
    // Times here are in seconds; serve multiplies key rotation and overlap by 1000 for the key
    // ring.
    options.keyRotationSeconds = number(name, value, 1, 365LL * 24 * 3600);
  } else if (name == "--key-overlap") {
    options.keyOverlapSeconds = number(name, value, 1, 30LL * 24 * 3600);
  } else if (name == "--signup-bits") {
    options.signupBits = static_cast<int>(number(name, value, 0, 28));
  } else if (name == "--token-lifetime") {
    options.tokenLifetimeSeconds = number(name, value, 61, 30LL * 24 * 3600);
  } else if (name == "--anonymous-rate") {
    options.anonymousCallsPerMinute = static_cast<int>(number(name, value, 1, 1000000));
  } else if (name == "--pin-tries") {
    options.pinTries = static_cast<int>(number(name, value, 1, 1000));
  } else if (name == "--pin-try-window") {
    options.pinTryWindowSeconds = number(name, value, 1, 30LL * 24 * 3600);
  } else if (name == "--max-connections") {
    options.maxConnections = static_cast<std::size_t>(number(name, value, 1, 1000000));
  } else if (name == "--max-large-bodies") {
    options.maxLargeBodies = static_cast<int>(number(name, value, 1, 1000));
  } else if (name == "--min-upload-rate") {
    // From 1 KiB to 1 GiB a second.
    options.minUploadRate = static_cast<std::size_t>(number(name, value, 1024, 1LL << 30));
  } else if (name == "--header-timeout") {
    options.headerTimeoutSeconds = number(name, value, 1, 600);
  } else if (name == "--idle-timeout") {
    options.idleTimeoutSeconds = number(name, value, 1, 3600);
  } else if (name == "--body-timeout") {
    options.bodyTimeoutSeconds = number(name, value, 1, 3600);
  } else if (name == "--queue-messages") {
    options.queueMessages = static_cast<std::size_t>(number(name, value, 1, 1000000));
  } else if (name == "--queue-bytes") {
    // At least one largest sealed envelope (about 256 KiB) with room to spare.
    options.queueBytes = static_cast<std::size_t>(number(name, value, 1 << 20, 1LL << 40));
  } else if (name == "--user-lookups") {
    options.userLookupsPerMinute = static_cast<int>(number(name, value, 1, 1000000));
  } else if (name == "--message-retention-days") {
    options.messageRetentionDays = number(name, value, 1, 3650);
  } else if (name == "--board-owner-mailbox") {
    // The format is checked at parse time, so a bad owner stops the program with exit code 2
    // before the data folder is touched.
    if (!isValidMailboxCode(value)) throw std::runtime_error(name + " needs a mailbox: 32 characters 0-9, a-f");
    options.boardOwnerMailbox = value;
  } else if (name == "--board-owner-name") {
    if (!isValidUsername(value)) throw std::runtime_error(name + " needs a username: 3-24 characters a-z, 0-9, _");
    options.boardOwnerName = value;
  } else if (name == "--board-posts") {
    options.boardPosts = static_cast<std::size_t>(number(name, value, 1, 10000));
  } else if (name == "--board-replies") {
    // The most a post's answer can then hold (each reply 2000 bytes, escaped) stays far inside
    // the tunnel's largest answer.
    options.boardReplies = static_cast<std::size_t>(number(name, value, 1, 1000));
  } else if (name == "--board-writes") {
    options.boardWritesPerMinute = static_cast<int>(number(name, value, 1, 1000000));
  } else if (name == "--board-reports") {
    options.boardReportsPerMinute = static_cast<int>(number(name, value, 1, 1000000));
  } else if (name == "--community-members") {
    options.communityMembers = static_cast<std::size_t>(number(name, value, 2, 100000));
  } else if (name == "--community-channels") {
    // A new community starts with two channels and three roles.
    options.communityChannels = static_cast<std::size_t>(number(name, value, 2, 1000));
  } else if (name == "--community-roles") {
    options.communityRoles = static_cast<std::size_t>(number(name, value, 3, 1000));
  } else if (name == "--communities-per-account") {
    options.communitiesPerAccount = static_cast<std::size_t>(number(name, value, 1, 10000));
  } else if (name == "--channel-message-bytes") {
    // The tag alone is 16 bytes; 32 KiB keeps a message post inside its route's body limit.
    options.channelMessageBytes = static_cast<std::size_t>(number(name, value, 16, 32768));
  } else if (name == "--invite-lifetime") {
    options.inviteLifetimeSeconds = number(name, value, 60, 365LL * 24 * 3600);
  } else if (name == "--invite-uses") {
    options.inviteUses = number(name, value, 1, 1000000);
  } else if (name == "--relay-signing-key") {
    // Only the form is checked: any base64 that decodes to the right length passes, and the text
    // is kept as given, not decoded.
    if (!isPublicKeyText(value)) throw std::runtime_error(name + " needs the relay's key as it prints it (base64)");
    options.relaySigningKey = value;
  } else if (name == "--smtp-url") {
    // rfind with position 0 only compares at the start, so this is a prefix test; the host and
    // port after the scheme are not checked here.
    if (value.rfind("smtp://", 0) != 0 && value.rfind("smtps://", 0) != 0) {
      throw std::runtime_error(name + " needs smtp://HOST[:PORT] (STARTTLS) or smtps://HOST[:PORT]");
    }
    options.smtpUrl = value;
  } else if (name == "--smtp-from") {
    options.smtpFrom = value;
  } else if (name == "--smtp-credentials") {
    options.smtpCredentials = value;
  } else if (name == "--smtp-ca-file") {
    options.smtpCaFile = value;
  } else if (name == "--mail-dir") {
    options.mailDir = value;
  } else if (name == "--code-sends") {
    options.codeSendsPerHour = static_cast<int>(number(name, value, 1, 1000));
  } else if (name == "--code-tries") {
    options.codeTries = static_cast<int>(number(name, value, 1, 100));
  } else {
    // Any other name ends up here, including a stray word that happens to be followed by another
    // argument.
    throw std::runtime_error("unknown option " + name);
  }
}

}  // namespace

// Returns the whole text, ending in a newline; runService prints it to stderr after a parse error.
std::string serviceUsage(const std::string& program) {
  return "usage: " + program +
         " --data DIR [--listen HOST:PORT] (--cert PEM --key PEM | --plain-http)\n"
         "       [--public-authority HOST[:PORT]] [--key-rotation SECONDS] [--key-overlap SECONDS]\n"
         "       [--signup-bits N] [--token-lifetime SECONDS] [--anonymous-rate PER_MINUTE]\n"
         "       [--pin-tries N] [--pin-try-window SECONDS] [--max-connections N]\n"
         "       [--max-large-bodies N] [--min-upload-rate BYTES_PER_SECOND] [--header-timeout SECONDS]\n"
         "       [--idle-timeout SECONDS] [--body-timeout SECONDS]\n"
         "       [--queue-messages N] [--queue-bytes BYTES] [--message-retention-days DAYS]\n"
         "       (relay message queues per device: defaults 2000 entries, 268435456 bytes, 30 days)\n"
         "       [--user-lookups PER_MINUTE] (relay username lookups per device, default 300)\n"
         "       [--board-owner-mailbox MAILBOX] [--board-owner-name USERNAME] [--board-posts N]\n"
         "       [--board-replies N] [--board-writes PER_MINUTE] [--board-reports PER_MINUTE]\n"
         "       (relay forums: the owner's account, none by default, and its username, default quorvel;\n"
         "       posts listed, default 500; replies a post takes, default 500; posts and replies and\n"
         "       reports per account a minute, defaults 10 and 5)\n"
         "       [--community-members N] [--community-channels N] [--community-roles N]\n"
         "       [--communities-per-account N] [--channel-message-bytes BYTES]\n"
         "       [--invite-lifetime SECONDS] [--invite-uses N]\n"
         "       (relay communities: defaults 100 members, 20 channels, 20 roles, 20 per account,\n"
         "       4096 bytes, invites for 604800 s and 25 joins)\n"
         "       [--relay-signing-key BASE64] [--smtp-url smtp[s]://HOST[:PORT] --smtp-from ADDRESS]\n"
         "       [--smtp-credentials FILE] [--smtp-ca-file PEM] [--mail-dir DIR]\n"
         "       [--code-sends PER_HOUR] [--code-tries N]\n"
         "       (mail store: the relay key its tokens must carry, none by default; codes by SMTP\n"
         "       (STARTTLS or implicit TLS; credentials file owner-only: user name, then password) or\n"
         "       as files in DIR, neither by default; 5 codes per e-mail id an hour, 5 wrong tries a code)\n"
         "       " + program + " --data DIR --print-signing-key\n"
         "       " + program + " --data DIR --list-reports\n";
}

// The three flags without a value are matched first. Any other argument takes the next one as its
// value, whatever it looks like, so "--data --plain-http" sets the data folder to "--plain-http".
ServiceOptions parseServiceOptions(const std::vector<std::string>& args) {
  ServiceOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    if (name == "--plain-http") {
      options.plainHttp = true;
    } else if (name == "--print-signing-key") {
      options.printSigningKey = true;
    } else if (name == "--list-reports") {
      options.listReports = true;
    } else if (i + 1 < args.size()) {
      readValue(options, name, args[++i]);
    } else {
      // Only the last argument can reach this: a trailing option name is told it needs a value,
      // and anything else is reported as an unknown argument.
      throw std::runtime_error(name.rfind("--", 0) == 0 ? name + " needs a value" : "unknown argument " + name);
    }
  }
  // Checked before the early return, so the one-shot modes also need --data.
  if (options.dataDir.empty()) throw std::runtime_error("--data is required");
  // --print-signing-key and --list-reports skip the checks that only serving needs, so they work
  // without a certificate or mail settings.
  if (options.printSigningKey || options.listReports) return options;
  if (!options.plainHttp && (options.certificatePem.empty() || options.privateKeyPem.empty())) {
    throw std::runtime_error("HTTPS needs --cert and --key (or --plain-http behind a TLS proxy)");
  }
  // At most one way of delivering codes may be chosen; choosing neither is allowed.
  if (!options.smtpUrl.empty() && !options.mailDir.empty()) {
    throw std::runtime_error("--smtp-url and --mail-dir exclude each other");
  }
  // --smtp-from is required only together with --smtp-url; otherwise it is not checked.
  if (!options.smtpUrl.empty() && options.smtpFrom.empty()) throw std::runtime_error("--smtp-url needs --smtp-from");
  if (options.publicAuthority.empty()) options.publicAuthority = options.host + ":" + std::to_string(options.port);
  return options;
}

}  // namespace halyx
