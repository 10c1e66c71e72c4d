// relay_error.h: how a failed relay or mail store answer becomes the one line a user reads.
#pragma once

#include <string>

#include "core/http/http.h"

namespace halyx {

// The transport's error text when there is one; else the body's "error" text followed by
// " (HTTP <status>)" when the body is a JSON object with a text "error"; else "HTTP <status>".
std::string describeRelayError(const HttpResponse& response);

// True when the exchange worked and the status is 200 to 299.
bool relaySucceeded(const HttpResponse& response);

}  // namespace halyx
