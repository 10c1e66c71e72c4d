// board_errors.cpp: the board's error texts.
#include "core/forums/board_errors.h"

#include "core/relay/relay_error.h"

namespace halyx {

std::string plainBoardError(const HttpResponse& answer) { return "Board: " + describeRelayError(answer); }

// Only a description starting with "banned" or "forbidden" is rewritten, and then without the
// "Board: " prefix, so comparing the result with plainBoardError shows whether it was rewritten.
std::string boardErrorText(const HttpResponse& answer) {
  const std::string description = describeRelayError(answer);
  if (description.starts_with("banned")) return "You are banned from posting.";
  if (description.starts_with("forbidden")) return "Only the owner or a moderator can do that.";
  return "Board: " + description;
}

}  // namespace halyx
