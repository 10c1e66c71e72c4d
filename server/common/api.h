// api.h: how an inner API call (opened from the tunnel) is answered, and the JSON helpers the
// services' handlers share.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/wire/tunnel.h"

namespace halyx {

// Answers one opened call at server time `now` (milliseconds since the Unix epoch). Must not
// throw for anything the call carries.
using ApiHandler = std::function<TunnelAnswer(const TunnelCall& call, std::int64_t now)>;

// A status with a compact JSON body.
TunnelAnswer jsonAnswer(int status, const nlohmann::json& body);

// A status with the body {"error": code}.
TunnelAnswer errorAnswer(int status, std::string_view code);

// How deeply a request body's arrays and objects may nest.
constexpr int kMaxBodyDepth = 16;

// The JSON object in a request body; nothing for anything else, and nothing without parsing for
// a body that nests deeper than kMaxBodyDepth. Never throws.
std::optional<nlohmann::json> parseJsonObject(std::string_view text);

}  // namespace halyx
