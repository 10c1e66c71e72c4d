// relay_api.h: the relay's API inside the tunnel: sign-up and account publication, device
// authentication with signed challenges and bearer tokens, account reads and prekey bundles, and
// the PIN check: its enrolment with the board record, and the challenge and proof of a PIN;
// device links and the queues of sealed messages; communities with their encrypted channels; the
// public forums and their moderation; the e-mail id an account names for the mail store, and
// profile pictures. Who may call what is the route table in relay_api.cpp and
// nowhere else; inside a community the table lets any token through and community_rules.h
// decides, and forum roles and bans are checked by the forum handlers.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto/sign.h"
#include "core/wire/tunnel.h"
#include "server/common/rate_budget.h"
#include "server/common/store.h"
#include "server/relay/forum_rules.h"
#include "server/relay/community_rules.h"

namespace halyx {

// The most mailboxes a block list or an allow list may hold.
constexpr std::size_t kMaxListedMailboxes = 10000;

// The account record that holds whether an account takes requests, and the mailboxes it allows.
inline constexpr const char* kRequestsRecord = "requests";

struct RelayPolicy {
  std::string authority;  // the public authority, host[:port], inside signed challenge texts
  int signupBits = 20;
  std::int64_t tokenLifetimeMs = 3600LL * 1000;
  int anonymousCallsPerMinute = 600;
  int pinTries = 5;  // wrong PIN proofs per username before the window's end is awaited
  std::int64_t pinTryWindowMs = 3600LL * 1000;
  std::size_t queueMessages = 2000;            // entries a device's queue holds
  std::size_t queueBytes = 256 * 1024 * 1024;  // blob bytes a device's queue holds
  std::int64_t messageRetentionMs = 30LL * 24 * 3600 * 1000;
  int userLookupsPerMinute = 300;  // directory lookups per device token
  ForumPolicy forums = {};
  CommunityLimits communities{};
};

// Who may make a call.
enum class Access {
  Anyone,      // no token: what a computer does before or without an account; rate-limited
  AnyAccount,  // any valid token: public reads about other accounts, deliveries to them
  OwnAccount,  // a valid token, and the call acts only on the token's own account
};

// One call as the handlers see it.
struct ApiRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // after "?", empty when none
  std::vector<std::string> params;  // the segments the route's "*"s matched, in order
  std::string body;
  std::optional<StoredToken> caller;  // set for every route that needs a token
  std::int64_t now = 0;
};

class RelayApi {
 public:
  // `signingKey` is the relay's own: it signs the e-mail tokens that the mail store checks.
  RelayApi(Store& store, RelayPolicy policy, Ed25519KeyPair signingKey = ed25519Generate());

  // Routes one call; every refusal is a status with {"error": code}. Never throws.
  TunnelAnswer handle(const TunnelCall& call, std::int64_t now);

  // What a call without a token is charged to, once its shape is known to be good: a key that
  // names what the call acts on. Nothing means the call is malformed (or names nothing the relay
  // knows), and it is charged to the one budget that all such calls share. A route that needs a
  // token has a charge only when its calls are limited per device (link lookups).
  using ChargeKey = std::optional<std::string> (RelayApi::*)(const ApiRequest&);

  struct Route {
    const char* method;
    const char* pattern;  // the path; each "*" stands for one segment (route_pattern.h)
    Access access;
    std::size_t maxBody;  // the largest body the call may carry; larger ones get 413
    ChargeKey charge;     // always for Access::Anyone; for the others, when they are limited
    TunnelAnswer (RelayApi::*answer)(const ApiRequest&);
  };
  static const std::vector<Route>& routes();

 private:
  TunnelAnswer route(const TunnelCall& call, std::int64_t now);
  std::optional<StoredToken> caller(const std::string& token, std::int64_t now);
  bool takeAnonymousCall(const Route& route, std::size_t routeIndex, const ApiRequest& request);
  bool takeTokenCall(const Route& route, std::size_t routeIndex, const ApiRequest& request);

  std::optional<std::string> chargeName(const ApiRequest& request);
  std::optional<std::string> chargeMailbox(const ApiRequest& request);
  std::optional<std::string> chargeList(const ApiRequest& request);
  std::optional<std::string> chargeListedDevice(const ApiRequest& request);
  std::optional<std::string> chargeChallengedDevice(const ApiRequest& request);
  std::optional<std::string> chargeUser(const ApiRequest& request);
  std::optional<std::string> chargeChallengedUser(const ApiRequest& request);
  std::optional<std::string> chargeLinkOffer(const ApiRequest& request);
  std::optional<std::string> chargeLinkStatus(const ApiRequest& request);
  std::optional<std::string> chargeCallerDevice(const ApiRequest& request);
  std::optional<std::string> chargeEmailRecord(const ApiRequest& request);

  TunnelAnswer getName(const ApiRequest& request);
  TunnelAnswer postAccount(const ApiRequest& request);
  TunnelAnswer getAccount(const ApiRequest& request);
  TunnelAnswer putPrekeys(const ApiRequest& request);
  TunnelAnswer postChallenge(const ApiRequest& request);
  TunnelAnswer postToken(const ApiRequest& request);
  TunnelAnswer postPinCheck(const ApiRequest& request);
  TunnelAnswer postVerifier(const ApiRequest& request);
  TunnelAnswer postPinChallenge(const ApiRequest& request);
  TunnelAnswer postPinProof(const ApiRequest& request);
  bool pinTriesLeft(const std::string& user, std::int64_t now);
  TunnelAnswer postLinkOffer(const ApiRequest& request);
  TunnelAnswer getLinkOffer(const ApiRequest& request);
  TunnelAnswer postLinkComplete(const ApiRequest& request);
  TunnelAnswer getLinkStatus(const ApiRequest& request);
  TunnelAnswer getUser(const ApiRequest& request);
  TunnelAnswer putBlocks(const ApiRequest& request);
  TunnelAnswer putRequests(const ApiRequest& request);
  TunnelAnswer postReport(const ApiRequest& request);
  // Whether the account `recipient` takes messages from the account `sender`: never from a mailbox
  // it blocked, and only from allowed ones while it is closed to requests. Its own devices always.
  bool acceptsMessagesFrom(const std::string& recipient, const std::string& sender);
  TunnelAnswer postMessages(const ApiRequest& request);
  TunnelAnswer getMessages(const ApiRequest& request);
  TunnelAnswer postMessagesAck(const ApiRequest& request);

  // The public forums (forums.cpp) and their moderation (moderation.cpp).
  TunnelAnswer getForum(const ApiRequest& request);
  TunnelAnswer getForumPost(const ApiRequest& request);
  TunnelAnswer postForumCategory(const ApiRequest& request);
  TunnelAnswer deleteForumCategory(const ApiRequest& request);
  TunnelAnswer postForumPost(const ApiRequest& request);
  TunnelAnswer deleteForumPost(const ApiRequest& request);
  TunnelAnswer postForumReply(const ApiRequest& request);
  TunnelAnswer deleteForumReply(const ApiRequest& request);
  TunnelAnswer postForumReport(const ApiRequest& request);
  TunnelAnswer getForumStaff(const ApiRequest& request);
  TunnelAnswer postForumBan(const ApiRequest& request);
  TunnelAnswer deleteForumBan(const ApiRequest& request);
  TunnelAnswer postForumModerator(const ApiRequest& request);
  TunnelAnswer deleteForumModerator(const ApiRequest& request);

  TunnelAnswer signupPuzzle(std::int64_t now);
  bool solvedPuzzle(const std::string& query, const std::string& mailbox, std::int64_t now);

  struct Challenge {
    std::string device;
    std::string mailbox;  // the account the device logs in to
    std::int64_t expiresAt = 0;
  };
  struct PinChallenge {
    std::string user;
    std::int64_t expiresAt = 0;
  };

  Store& store_;
  RelayPolicy policy_;
  std::mutex mutex_;  // guards the maps below and serialises account publication
  std::map<std::string, Challenge> challenges_;
  std::map<std::string, std::int64_t> puzzleSeeds_;
  std::map<std::string, PinChallenge> pinChallenges_;
  RateBudget anonymous_;  // well-formed calls without a token, by route and key
  RateBudget malformed_;  // every other call without a token, together
  RateBudget tokenCalls_;  // calls with a token on routes the table limits, by route and device
  RateBudget userLookups_;  // directory lookups, by the caller's device
  RateBudget forumWrites_{policy_.forums.writesPerMinute, kForumBudgetKeys};    // posts and replies, by account
  RateBudget forumReports_{policy_.forums.reportsPerMinute, kForumBudgetKeys};  // reports, by account

  // Communities, their invites, roles and members (communities.cpp), channels and their access
  // (channels.cpp), channel key wraps (channel_keys.cpp) and channel messages (channel_messages.cpp).
  // Who may do what inside a community is decided by community_rules.h.
  TunnelAnswer getCommunities(const ApiRequest& request);
  TunnelAnswer postCommunity(const ApiRequest& request);
  TunnelAnswer joinCommunity(const ApiRequest& request);
  TunnelAnswer deleteCommunity(const ApiRequest& request);
  TunnelAnswer postInvite(const ApiRequest& request);
  TunnelAnswer postRole(const ApiRequest& request);
  TunnelAnswer putRole(const ApiRequest& request);
  TunnelAnswer postMemberRole(const ApiRequest& request);
  TunnelAnswer deleteMemberRole(const ApiRequest& request);
  TunnelAnswer deleteMember(const ApiRequest& request);
  TunnelAnswer postChannel(const ApiRequest& request);
  TunnelAnswer deleteChannel(const ApiRequest& request);
  TunnelAnswer putChannelAccess(const ApiRequest& request);
  TunnelAnswer postChannelKeys(const ApiRequest& request);
  TunnelAnswer postChannelRotate(const ApiRequest& request);
  TunnelAnswer getChannelMessages(const ApiRequest& request);
  TunnelAnswer postChannelMessage(const ApiRequest& request);
  std::mutex communityMutex_;  // each change of a community reads and saves it whole under this

  // The e-mail id an account names, answered with a token for the mail store (email_ids.cpp), and
  // profile pictures (profiles.cpp).
  TunnelAnswer postEmailId(const ApiRequest& request);
  TunnelAnswer putProfile(const ApiRequest& request);
  TunnelAnswer deleteProfile(const ApiRequest& request);
  TunnelAnswer getProfiles(const ApiRequest& request);
  Ed25519KeyPair signingKey_;
};

}  // namespace halyx
