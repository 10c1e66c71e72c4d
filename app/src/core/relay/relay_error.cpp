// relay_error.cpp: describing failed relay answers.
#include "core/relay/relay_error.h"

#include <nlohmann/json.hpp>

namespace halyx {

std::string describeRelayError(const HttpResponse& response) {
  if (!response.error.empty()) return response.error;
  const std::string status = std::to_string(response.status);
  // With exceptions off, a body that is not JSON parses to a discarded value, which fails
  // is_object. For example, a 502 with an HTML body yields "HTTP 502".
  const auto body = nlohmann::json::parse(response.body, nullptr, false);
  if (body.is_object()) {
    const auto found = body.find("error");
    if (found != body.end() && found->is_string()) return found->get<std::string>() + " (HTTP " + status + ")";
  }
  return "HTTP " + status;
}

// A transport error fails even when a status is set, and 3xx answers count as failures as well.
bool relaySucceeded(const HttpResponse& response) {
  return response.error.empty() && response.status >= 200 && response.status <= 299;
}

}  // namespace halyx
