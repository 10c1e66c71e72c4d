// username_check.cpp: asking a relay whether a username is still free before an account takes it.
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/core.h"
#include "core/relay/relay_call.h"

namespace halyx {

void Core::ensureUsernameFree(RelayKind kind, const std::string& username) {
  const HttpResponse response = anonymousRelayCall(*this, kind, "GET", "/v1/names/" + username);
  if (!response.error.empty()) throw std::runtime_error(response.error);
  // A relay that does not answer the question (404 from an older relay, any other refusal) does
  // not stop a sign-up: publishing the account there refuses a taken name anyway.
  if (response.status < 200 || response.status > 299) return;
  const auto body = nlohmann::json::parse(response.body, nullptr, false);
  const auto taken = body.is_object() ? body.find("taken") : body.end();
  if (taken != body.end() && taken->is_boolean() && taken->get<bool>()) {
    throw std::runtime_error("That username is taken. Choose another.");
  }
}

}  // namespace halyx
