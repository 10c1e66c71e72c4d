// board_errors.h: how the relay's refusals of board calls become the line the user reads.
#pragma once

#include <string>

#include "core/http/http.h"

namespace halyx {

// "Board: " and the relay's error description.
std::string plainBoardError(const HttpResponse& answer);

// A refusal for being banned or for lacking the staff role in the user's words; anything else as
// plainBoardError.
std::string boardErrorText(const HttpResponse& answer);

}  // namespace halyx
