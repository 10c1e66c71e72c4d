// api.cpp: JSON answers of the inner API.
#include "server/common/api.h"

#include "core/wire/json_depth.h"

namespace halyx {

// Indent -1 gives the compact form, and invalid UTF-8 in a string is written as U+FFFD instead of
// throwing.
TunnelAnswer jsonAnswer(int status, const nlohmann::json& body) {
  return {status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

TunnelAnswer errorAnswer(int status, std::string_view code) {
  return jsonAnswer(status, {{"error", code}});
}

std::optional<nlohmann::json> parseJsonObject(std::string_view text) {
  if (!wire::jsonDepthWithin(text, kMaxBodyDepth)) return std::nullopt;
  // With exceptions off, bad text gives a discarded value instead of throwing.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

}  // namespace halyx
