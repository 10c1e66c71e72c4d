// relay_api.cpp: the relay's route table with each route's access rule and body limit, token
// checks and the budgets of calls made without a token.
#include "server/relay/relay_api.h"

#include <algorithm>

#include "core/crypto/encoding.h"
#include "core/crypto/hash.h"
#include "core/wire/device_list.h"
#include "core/wire/json_fields.h"
#include "server/common/api.h"
#include "server/common/route_pattern.h"
#include "server/relay/record_shape.h"
#include "server/relay/validation.h"

namespace halyx {
namespace {

// Keys tracked per budget: a full bucket is forgotten, so only keys used within the last minute
// count against this.
constexpr std::size_t kMaxBudgetKeys = 100000;
// Calls a device may make a minute on the token routes the table limits (link lookups).
constexpr int kTokenCallsPerMinute = 60;
constexpr std::size_t kSmallBody = 512;
constexpr std::size_t kRecordBody = 2048;
constexpr std::size_t kListBody = 8192;
// A block or allow list of kMaxListedMailboxes quoted mailboxes, with room for the rest.
constexpr std::size_t kMailboxListBody = kMaxListedMailboxes * 35 + 256;
constexpr std::size_t kAckBody = 8192;
// A channel's role access list, or one channel message (its ciphertext limit is at most 32 KiB).
constexpr std::size_t kCommunityBody = 64 * 1024;

// The body's member `name` when its "nonce" is one of the `open` challenges and was handed out
// to that same value (a device, a username).
template <class Challenge>
std::optional<std::string> holderOfNonce(const std::string& body, const char* name,
                                         const std::map<std::string, Challenge>& open,
                                         std::string Challenge::*holder, std::mutex& mutex) {
  const auto json = parseJsonObject(body);
  if (!json) return std::nullopt;
  auto value = wire::textField(*json, name);
  const auto nonce = wire::textField(*json, "nonce");
  if (!value || !nonce) return std::nullopt;
  std::lock_guard lock(mutex);
  const auto found = open.find(*nonce);
  if (found == open.end() || found->second.*holder != *value) return std::nullopt;
  return value;
}

}  // namespace

RelayApi::RelayApi(Store& store, RelayPolicy policy, Ed25519KeyPair signingKey)
    : store_(store),
      policy_(std::move(policy)),
      anonymous_(policy_.anonymousCallsPerMinute, kMaxBudgetKeys),
      malformed_(policy_.anonymousCallsPerMinute, 1),
      tokenCalls_(kTokenCallsPerMinute, kMaxBudgetKeys),
      userLookups_(policy_.userLookupsPerMinute, kMaxBudgetKeys),
      signingKey_(std::move(signingKey)) {}

// Who may call what, how large its body may be, and what a call without a token (or one with a
// token on a route limited per device) is charged to.
// Later calls join this table with their access rule.
const std::vector<RelayApi::Route>& RelayApi::routes() {
  static const std::vector<Route> table = {
      {"GET", "/v1/names/*", Access::Anyone, 0, &RelayApi::chargeName, &RelayApi::getName},
      {"POST", "/v1/accounts", Access::Anyone, kListBody, &RelayApi::chargeList, &RelayApi::postAccount},
      {"POST", "/v1/auth/challenge", Access::Anyone, kSmallBody, &RelayApi::chargeListedDevice,
       &RelayApi::postChallenge},
      {"POST", "/v1/auth/token", Access::Anyone, kSmallBody, &RelayApi::chargeChallengedDevice,
       &RelayApi::postToken},
      {"GET", "/v1/accounts/*", Access::Anyone, 0, &RelayApi::chargeMailbox, &RelayApi::getAccount},
      {"PUT", "/v1/prekeys", Access::OwnAccount, kRecordBody, nullptr, &RelayApi::putPrekeys},
      {"POST", "/v1/pin", Access::OwnAccount, kRecordBody, nullptr, &RelayApi::postPinCheck},
      {"POST", "/v1/verifier", Access::OwnAccount, kRecordBody, nullptr, &RelayApi::postVerifier},
      {"POST", "/v1/pin/challenge", Access::Anyone, kSmallBody, &RelayApi::chargeUser, &RelayApi::postPinChallenge},
      {"POST", "/v1/pin/prove", Access::Anyone, kSmallBody, &RelayApi::chargeChallengedUser,
       &RelayApi::postPinProof},
      {"POST", "/v1/link", Access::Anyone, kRecordBody, &RelayApi::chargeLinkOffer, &RelayApi::postLinkOffer},
      {"GET", "/v1/link/*", Access::AnyAccount, 0, &RelayApi::chargeCallerDevice, &RelayApi::getLinkOffer},
      {"POST", "/v1/link/*/complete", Access::AnyAccount, kSmallBody, nullptr, &RelayApi::postLinkComplete},
      {"GET", "/v1/link/*/status", Access::Anyone, 0, &RelayApi::chargeLinkStatus, &RelayApi::getLinkStatus},
      {"POST", "/v1/messages", Access::AnyAccount, kTunnelMaxCiphertext, nullptr, &RelayApi::postMessages},
      {"GET", "/v1/messages", Access::OwnAccount, 0, nullptr, &RelayApi::getMessages},
      {"POST", "/v1/messages/ack", Access::OwnAccount, kAckBody, nullptr, &RelayApi::postMessagesAck},
      {"GET", "/v1/users/*", Access::AnyAccount, 0, nullptr, &RelayApi::getUser},
      {"PUT", "/v1/blocks", Access::OwnAccount, kMailboxListBody, nullptr, &RelayApi::putBlocks},
      {"PUT", "/v1/requests", Access::OwnAccount, kMailboxListBody, nullptr, &RelayApi::putRequests},
      {"POST", "/v1/reports", Access::AnyAccount, kSmallBody, nullptr, &RelayApi::postReport},
      // The forums: everything any account may read; what it may change the handlers decide
      // from the caller's forum role and ban (forums.cpp, moderation.cpp).
      {"GET", "/v1/board", Access::AnyAccount, 0, nullptr, &RelayApi::getForum},
      {"GET", "/v1/board/posts/*", Access::AnyAccount, 0, nullptr, &RelayApi::getForumPost},
      {"POST", "/v1/board/categories", Access::AnyAccount, kSmallBody, nullptr, &RelayApi::postForumCategory},
      {"DELETE", "/v1/board/categories/*", Access::AnyAccount, 0, nullptr, &RelayApi::deleteForumCategory},
      {"POST", "/v1/board/categories/*/posts", Access::AnyAccount, kForumTextBody, nullptr, &RelayApi::postForumPost},
      {"DELETE", "/v1/board/posts/*", Access::AnyAccount, 0, nullptr, &RelayApi::deleteForumPost},
      {"POST", "/v1/board/posts/*/replies", Access::AnyAccount, kForumTextBody, nullptr, &RelayApi::postForumReply},
      {"DELETE", "/v1/board/posts/*/replies/*", Access::AnyAccount, 0, nullptr, &RelayApi::deleteForumReply},
      {"POST", "/v1/board/reports", Access::AnyAccount, kRecordBody, nullptr, &RelayApi::postForumReport},
      {"GET", "/v1/board/staff", Access::AnyAccount, 0, nullptr, &RelayApi::getForumStaff},
      {"POST", "/v1/board/bans", Access::AnyAccount, kRecordBody, nullptr, &RelayApi::postForumBan},
      {"DELETE", "/v1/board/bans/*", Access::AnyAccount, 0, nullptr, &RelayApi::deleteForumBan},
      {"POST", "/v1/board/mods", Access::AnyAccount, kSmallBody, nullptr, &RelayApi::postForumModerator},
      {"DELETE", "/v1/board/mods/*", Access::AnyAccount, 0, nullptr, &RelayApi::deleteForumModerator},
      // Communities: any token reaches these; membership and the community's permission bits decide
      // the rest (community_rules.h), route by route.
      {"GET", "/v1/communities", Access::AnyAccount, 0, nullptr, &RelayApi::getCommunities},
      {"POST", "/v1/communities", Access::AnyAccount, kSmallBody, nullptr, &RelayApi::postCommunity},
      {"POST", "/v1/communities/join", Access::AnyAccount, kSmallBody, nullptr, &RelayApi::joinCommunity},
      {"DELETE", "/v1/communities/*", Access::AnyAccount, 0, nullptr, &RelayApi::deleteCommunity},
      {"POST", "/v1/communities/*/invites", Access::AnyAccount, kSmallBody, nullptr, &RelayApi::postInvite},
      {"POST", "/v1/communities/*/roles", Access::AnyAccount, kSmallBody, nullptr, &RelayApi::postRole},
      {"PUT", "/v1/communities/*/roles/*", Access::AnyAccount, kSmallBody, nullptr, &RelayApi::putRole},
      {"POST", "/v1/communities/*/members/*/roles", Access::AnyAccount, kSmallBody, nullptr, &RelayApi::postMemberRole},
      {"DELETE", "/v1/communities/*/members/*/roles/*", Access::AnyAccount, 0, nullptr, &RelayApi::deleteMemberRole},
      {"DELETE", "/v1/communities/*/members/*", Access::AnyAccount, 0, nullptr, &RelayApi::deleteMember},
      {"POST", "/v1/communities/*/channels", Access::AnyAccount, kSmallBody, nullptr, &RelayApi::postChannel},
      {"DELETE", "/v1/communities/*/channels/*", Access::AnyAccount, 0, nullptr, &RelayApi::deleteChannel},
      {"PUT", "/v1/communities/*/channels/*/access", Access::AnyAccount, kCommunityBody, nullptr,
       &RelayApi::putChannelAccess},
      {"POST", "/v1/communities/*/channels/*/keys", Access::AnyAccount, kTunnelMaxCiphertext, nullptr,
       &RelayApi::postChannelKeys},
      {"POST", "/v1/communities/*/channels/*/rotate", Access::AnyAccount, kTunnelMaxCiphertext, nullptr,
       &RelayApi::postChannelRotate},
      {"GET", "/v1/communities/*/channels/*/messages", Access::AnyAccount, 0, nullptr, &RelayApi::getChannelMessages},
      {"POST", "/v1/communities/*/channels/*/messages", Access::AnyAccount, kCommunityBody, nullptr,
       &RelayApi::postChannelMessage},
      // The e-mail id is named before the account may have a token (sign-up); the signature of a
      // device the account lists decides. A picture is the caller's own; the set of pictures is
      // the caller's neighbourhood, never the whole user table.
      {"POST", "/v1/email", Access::Anyone, kSmallBody, &RelayApi::chargeEmailRecord, &RelayApi::postEmailId},
      {"PUT", "/v1/profile", Access::OwnAccount, kListBody, nullptr, &RelayApi::putProfile},
      {"DELETE", "/v1/profile", Access::OwnAccount, 0, nullptr, &RelayApi::deleteProfile},
      {"GET", "/v1/profiles", Access::AnyAccount, 0, nullptr, &RelayApi::getProfiles},
  };
  return table;
}

TunnelAnswer RelayApi::handle(const TunnelCall& call, std::int64_t now) {
  try {
    return route(call, now);
  } catch (const std::exception&) {
    return errorAnswer(500, "internal_error");
  }
}

TunnelAnswer RelayApi::route(const TunnelCall& call, std::int64_t now) {
  const auto mark = call.path.find('?');
  ApiRequest request{call.method, call.path.substr(0, mark), mark == std::string::npos ? "" : call.path.substr(mark + 1),
                     {}, call.body, std::nullopt, now};
  bool pathKnown = false;
  const auto& table = routes();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Route& entry = table[i];
    auto params = matchRoute(entry.pattern, request.path);
    if (!params) continue;
    pathKnown = true;
    if (request.method != entry.method) continue;
    request.params = std::move(*params);
    if (entry.access != Access::Anyone) {
      request.caller = caller(call.token, now);
      if (!request.caller) return errorAnswer(401, "unauthorized");
    }
    if (request.body.size() > entry.maxBody) return errorAnswer(413, "too_large");
    if (entry.access == Access::Anyone && !takeAnonymousCall(entry, i, request)) {
      return errorAnswer(429, "rate_limited");
    }
    if (entry.access != Access::Anyone && entry.charge != nullptr && !takeTokenCall(entry, i, request)) {
      return errorAnswer(429, "rate_limited");
    }
    return (this->*entry.answer)(request);
  }
  return pathKnown ? errorAnswer(405, "method_not_allowed") : errorAnswer(404, "not_found");
}

// The token's record while it is unexpired and its account owns its device, which an owner does
// only while its current list names the device.
std::optional<StoredToken> RelayApi::caller(const std::string& token, std::int64_t now) {
  if (token.empty()) return std::nullopt;
  auto stored = store_.token(sha256(token));
  if (!stored || stored->expiresAt <= now) return std::nullopt;
  if (store_.deviceOwner(stored->device) != stored->mailbox) return std::nullopt;
  return stored;
}

// A well-formed call is charged to its route and to what it acts on, so a flood aimed at one
// username, device or mailbox leaves every other one its own budget; malformed calls share one
// budget of their own and never touch the honest ones.
bool RelayApi::takeAnonymousCall(const Route& route, std::size_t routeIndex, const ApiRequest& request) {
  const auto key = (this->*route.charge)(request);
  if (!key) return malformed_.take(std::string(), request.now);
  return anonymous_.take(std::to_string(routeIndex) + "\n" + *key, request.now);
}

// A call with a token on a limited route is charged to its route and to what its charge names.
bool RelayApi::takeTokenCall(const Route& route, std::size_t routeIndex, const ApiRequest& request) {
  const auto key = (this->*route.charge)(request);
  return key && tokenCalls_.take(std::to_string(routeIndex) + "\n" + *key, request.now);
}

// The device that holds the token, whichever account the call reads about.
std::optional<std::string> RelayApi::chargeCallerDevice(const ApiRequest& request) { return request.caller->device; }

// Signed device lists and prekey bundles are public to whoever knows the mailbox; a device that was
// revoked, and can no longer log in, reads its account's list this way to learn of it.
std::optional<std::string> RelayApi::chargeMailbox(const ApiRequest& request) {
  const std::string& mailbox = request.params.at(0);
  if (!isLowerHexText(mailbox, 32) || !store_.account(mailbox)) return std::nullopt;
  return mailbox;
}

std::optional<std::string> RelayApi::chargeName(const ApiRequest& request) {
  if (!isUsernameText(request.params.at(0))) return std::nullopt;
  return request.params[0];
}

// A list is charged to its mailbox only once its signature holds: nobody else can spend the
// budget of a mailbox whose identity key they do not hold.
std::optional<std::string> RelayApi::chargeList(const ApiRequest& request) {
  const auto json = parseJsonObject(request.body);
  if (!json || !hasDeviceListShape(*json)) return std::nullopt;
  const auto blob = readSignedBlob(*json);
  const auto list = blob ? readDeviceList(*blob) : std::nullopt;
  if (!list) return std::nullopt;
  return list->mailbox;
}

std::optional<std::string> RelayApi::chargeListedDevice(const ApiRequest& request) {
  const auto body = parseJsonObject(request.body);
  auto device = body ? wire::textField(*body, "device") : std::nullopt;
  if (!device || !isLowerHexText(*device, 32) || store_.mailboxesListingDevice(*device).empty()) return std::nullopt;
  return device;
}

// A token request counts against its device only with a nonce that was handed out for it.
std::optional<std::string> RelayApi::chargeChallengedDevice(const ApiRequest& request) {
  return holderOfNonce(request.body, "device", challenges_, &Challenge::device, mutex_);
}

std::optional<std::string> RelayApi::chargeUser(const ApiRequest& request) {
  const auto body = parseJsonObject(request.body);
  auto user = body ? wire::textField(*body, "user") : std::nullopt;
  if (!user || !isUsernameText(*user)) return std::nullopt;
  return user;
}

// An e-mail record counts against the mailbox it names once that account exists.
std::optional<std::string> RelayApi::chargeEmailRecord(const ApiRequest& request) {
  const auto body = parseJsonObject(request.body);
  auto mailbox = body ? wire::textField(*body, "mailbox") : std::nullopt;
  if (!mailbox || !isLowerHexText(*mailbox, 32) || !store_.account(*mailbox)) return std::nullopt;
  return mailbox;
}

// A PIN proof counts against its username only with a nonce that was handed out for it.
std::optional<std::string> RelayApi::chargeChallengedUser(const ApiRequest& request) {
  return holderOfNonce(request.body, "user", pinChallenges_, &PinChallenge::user, mutex_);
}

}  // namespace halyx
