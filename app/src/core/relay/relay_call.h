// relay_call.h: how every Core operation calls a relay's API: the JSON body through the sealed
// tunnel with this device's bearer token (authenticating, and publishing the account first when
// the relay does not know it), one new login when the token is refused, and optionally a record
// of each layer in the wire log. Calls made before an account exists go without a token.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/core.h"
#include "core/http/http.h"

namespace halyx {

// Calls `method` `path` on the relay of `kind` with the compact JSON of `body` (none when
// absent) as this device. A 401 empties the token and the call is made once more with a new one.
// With `recordWire`, what was sent, what the TLS front saw and what came back go to the wire
// log. Transport, key and tunnel failures come back in `error`; throws only what authToken and
// publishAccount throw.
HttpResponse relayCall(Core& core, RelayKind kind, const std::string& method, const std::string& path,
                       const std::optional<nlohmann::json>& body, bool recordWire = false);

// The same call without any token: for what a computer may ask before or without an account
// (username checks at sign-up, login, account publication). Never throws.
HttpResponse anonymousRelayCall(Core& core, RelayKind kind, const std::string& method, const std::string& path,
                                const std::optional<nlohmann::json>& body = std::nullopt);

}  // namespace halyx
