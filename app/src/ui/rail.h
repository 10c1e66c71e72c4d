// rail.h: the navigation rail's numbers and the hosted relay's status as the rail shows it.
#pragma once

#include <string>

#include "appearance/appearance.h"
#include "core/forums/board_state.h"
#include "core/relay/relay_status.h"
#include "core/state/alerts.h"

namespace halyx {

// The Alerts badge: the number of "danger" alerts, or of all alerts when there are none.
int alertsBadge(const AlertLog& alerts);

// The Messages badge: for a forum moderator the forum reports not read yet, for anyone else 0.
int messagesBadge(const ForumBoard& board, std::size_t unseenReports);

// The relay's headline ("Offline", "Sealed", the TLS summary or "Connecting"), its colour, and the
// detail line under it (the error, or the TLS summary with "  pinned").
struct RelayLine {
  std::string headline;
  ImVec4 colour;
  std::string detail;
};
RelayLine describeRelay(const RelayStatus& relay);

}  // namespace halyx
