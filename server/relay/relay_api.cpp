// relay_api.cpp: the relay's route table with each route's access rule, token checks and the
// rate limit of calls made without a token.
#include "server/relay/relay_api.h"

#include <algorithm>

#include "core/crypto/encoding.h"
#include "core/crypto/hash.h"
#include "server/common/api.h"

namespace halyx {

RelayApi::RelayApi(Store& store, RelayPolicy policy) : store_(store), policy_(std::move(policy)) {}

// Who may call what. Later calls join this table with their access rule.
const std::vector<RelayApi::Route>& RelayApi::routes() {
  static const std::vector<Route> table = {
      {"GET", "/v1/names/", true, Access::Anyone, &RelayApi::getName},
      {"POST", "/v1/accounts", false, Access::Anyone, &RelayApi::postAccount},
      {"POST", "/v1/auth/challenge", false, Access::Anyone, &RelayApi::postChallenge},
      {"POST", "/v1/auth/token", false, Access::Anyone, &RelayApi::postToken},
      {"GET", "/v1/accounts/", true, Access::AnyAccount, &RelayApi::getAccount},
      {"PUT", "/v1/prekeys", false, Access::OwnAccount, &RelayApi::putPrekeys},
      {"POST", "/v1/pin", false, Access::OwnAccount, &RelayApi::postPinCheck},
      {"POST", "/v1/verifier", false, Access::OwnAccount, &RelayApi::postVerifier},
      {"POST", "/v1/pin/challenge", false, Access::Anyone, &RelayApi::postPinChallenge},
      {"POST", "/v1/pin/prove", false, Access::Anyone, &RelayApi::postPinProof},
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

namespace {

// The segment after `prefix` when `path` is the prefix followed by one non-empty segment.
std::optional<std::string> tailAfter(const std::string& path, const std::string& prefix) {
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string tail = path.substr(prefix.size());
  if (tail.find('/') != std::string::npos) return std::nullopt;
  return tail;
}

}  // namespace

TunnelAnswer RelayApi::route(const TunnelCall& call, std::int64_t now) {
  const auto mark = call.path.find('?');
  ApiRequest request{call.method, call.path.substr(0, mark), mark == std::string::npos ? "" : call.path.substr(mark + 1),
                     "", call.body, std::nullopt, now};
  bool pathKnown = false;
  const auto& table = routes();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Route& entry = table[i];
    std::optional<std::string> tail;
    if (entry.prefix) {
      tail = tailAfter(request.path, entry.path);
    } else if (request.path == entry.path) {
      tail = std::string();
    }
    if (!tail) continue;
    pathKnown = true;
    if (request.method != entry.method) continue;
    request.tail = std::move(*tail);
    if (entry.access == Access::Anyone) {
      if (!takeAnonymousCall(i, now)) return errorAnswer(429, "rate_limited");
    } else {
      request.caller = caller(call.token, now);
      if (!request.caller) return errorAnswer(401, "unauthorized");
    }
    return (this->*entry.answer)(request);
  }
  return pathKnown ? errorAnswer(405, "method_not_allowed") : errorAnswer(404, "not_found");
}

// The token's record while it is unexpired and its device is still on its account's list.
std::optional<StoredToken> RelayApi::caller(const std::string& token, std::int64_t now) {
  if (token.empty()) return std::nullopt;
  auto stored = store_.token(sha256(token));
  if (!stored || stored->expiresAt <= now) return std::nullopt;
  const auto mailbox = store_.mailboxOfDevice(stored->device);
  if (!mailbox || *mailbox != stored->mailbox) return std::nullopt;
  return stored;
}

// A token bucket per route, refilled at the configured rate, holding at most one minute's calls.
// Calls without a token come through Tor and carry nothing to tell callers apart.
bool RelayApi::takeAnonymousCall(std::size_t routeIndex, std::int64_t now) {
  std::lock_guard lock(mutex_);
  const double perMinute = policy_.anonymousCallsPerMinute;
  auto [found, fresh] = buckets_.try_emplace(routeIndex, Bucket{perMinute, now});
  Bucket& bucket = found->second;
  if (!fresh && now > bucket.at) {
    bucket.tokens = std::min(perMinute, bucket.tokens + perMinute * static_cast<double>(now - bucket.at) / 60000.0);
    bucket.at = now;
  }
  if (bucket.tokens < 1) return false;
  bucket.tokens -= 1;
  return true;
}

}  // namespace halyx
