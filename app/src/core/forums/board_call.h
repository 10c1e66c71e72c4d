// board_call.h: how every board operation reaches the hosted relay, and the checks they share.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/core.h"
#include "core/http/http.h"

namespace halyx {

// Throws the user's text `text` as a runtime error.
[[noreturn]] void refuseBoard(const char* text);

// Throws "halyx is locked" unless the account is open.
void requireBoardAccount(const Core& core);
// requireBoardAccount, then "This device was revoked" on a revoked device: for what writes.
void requireWritingDevice(const Core& core);

// Calls the hosted relay as this device, registering there first when needed. Throws "no relay is
// configured" when it is switched off, and what registration throws.
HttpResponse boardCall(Core& core, const std::string& method, const std::string& path,
                       const std::optional<nlohmann::json>& body = std::nullopt);

// The relay's status when the exchange itself worked; 0 when it did not.
long answerStatus(const HttpResponse& answer);

}  // namespace halyx
