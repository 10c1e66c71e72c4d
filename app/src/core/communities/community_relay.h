// community_relay.h: what every community and channel operation shares: the account checks that
// come first, the call to the hosted relay that registers there when needed and turns a refusal
// into the user's words, and tolerant reading of the members of its answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/http/http.h"

namespace halyx {

class Core;

// Throws "halyx is locked" while locked and, with `refuseRevoked`, "This device was revoked".
void requireCommunityAccount(const Core& core, bool refuseRevoked);

// Whether the hosted relay is enabled in this run's configuration.
bool hostedRelayEnabled(const Core& core);

// Calls the hosted relay, registering there first when needed. Throws "no relay is configured"
// when it is disabled and communityErrorText when the call fails.
HttpResponse callCommunityRelay(Core& core, const std::string& method, const std::string& path,
                                const std::optional<nlohmann::json>& body = std::nullopt);

// The answer's body as JSON; a discarded value when it does not parse.
nlohmann::json answerJson(const HttpResponse& response);

// The text member `name` of an object, or empty.
std::string answerText(const nlohmann::json& body, const char* name);

// The boolean member `name` of an object, or false.
bool answerFlag(const nlohmann::json& body, const char* name);

// The integer member `name` of an object when it fits 64 signed bits, or `fallback`.
std::int64_t answerInteger(const nlohmann::json& body, const char* name, std::int64_t fallback);

// The message of an answer that succeeded but cannot be read.
inline constexpr const char* kUnreadableAnswer = "Community: the relay's answer was unreadable";

// "/v1/communities/<id>" followed by `rest`.
std::string communityPath(const std::string& communityId, const std::string& rest = "");

}  // namespace halyx
