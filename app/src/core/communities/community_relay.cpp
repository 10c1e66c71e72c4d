// community_relay.cpp: the shared checks and relay call of the community operations.
#include "core/communities/community_relay.h"

#include <limits>
#include <stdexcept>

#include "core/communities/community_list.h"
#include "core/core.h"
#include "core/relay/relay_call.h"
#include "core/relay/relay_error.h"
#include "core/relay/relay_registration.h"

namespace halyx {

// Checks the lock before revocation, so a device that is both locked and revoked reports "halyx is
// locked".
void requireCommunityAccount(const Core& core, bool refuseRevoked) {
  if (!core.isUnlocked()) throw std::runtime_error("halyx is locked");
  if (refuseRevoked && core.isRevoked()) throw std::runtime_error("This device was revoked");
}

bool hostedRelayEnabled(const Core& core) { return relayStatusOf(core.relays().statuses, RelayKind::Duz).enabled; }

HttpResponse callCommunityRelay(Core& core, const std::string& method, const std::string& path,
                                const std::optional<nlohmann::json>& body) {
  // The enabled check comes before registration, so a disabled relay never gets a registration
  // attempt; an enabled one is registered on the first call that needs it, before the call is
  // made.
  if (!hostedRelayEnabled(core)) throw std::runtime_error("no relay is configured");
  if (!core.isRegistered(RelayKind::Duz)) registerOnRelay(core, RelayKind::Duz);
  HttpResponse answer = relayCall(core, RelayKind::Duz, method, path, body);
  // Any answer that relaySucceeded rejects becomes an exception carrying communityErrorText, so
  // callers only ever see successful answers.
  if (!relaySucceeded(answer)) throw std::runtime_error(communityErrorText(answer));
  return answer;
}

// Parsing with exceptions switched off gives a discarded value instead of throwing; the answer
// helpers below treat it like any non-object and return their defaults.
nlohmann::json answerJson(const HttpResponse& response) { return nlohmann::json::parse(response.body, nullptr, false); }

std::string answerText(const nlohmann::json& body, const char* name) {
  if (!body.is_object()) return {};
  const auto found = body.find(name);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool answerFlag(const nlohmann::json& body, const char* name) {
  if (!body.is_object()) return false;
  const auto found = body.find(name);
  return found != body.end() && found->is_boolean() && found->get<bool>();
}

std::int64_t answerInteger(const nlohmann::json& body, const char* name, std::int64_t fallback) {
  if (!body.is_object()) return fallback;
  const auto found = body.find(name);
  if (found == body.end() || !found->is_number_integer()) return fallback;
  // An integer above the signed range, such as 9223372036854775808 (2^63), is stored as unsigned
  // and would wrap negative in get<std::int64_t>, so `fallback` is returned instead.
  if (found->is_number_unsigned() && found->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) {
    return fallback;
  }
  return found->get<std::int64_t>();
}

std::string communityPath(const std::string& communityId, const std::string& rest) {
  // `rest` is appended as given, so a sub-path must bring its own leading slash:
  // communityPath("abc", "/channels") gives "/v1/communities/abc/channels".
  return "/v1/communities/" + communityId + rest;
}

}  // namespace halyx
