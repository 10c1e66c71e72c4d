// relay_status.h: what the screens show about each relay: where it is, whether its traffic is
// sealed and pinned, and how the last exchange went. The Core keeps one per relay kind and the
// Snapshot carries a copy.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>

#include "core/config.h"

namespace halyx {

struct RelayStatus {
  std::string url;
  bool enabled = false;
  bool pinned = false;         // the endpoint has a pin configuration
  std::string signerKey;       // base64; the key that verified the last key list once one did
  std::string torStatus;       // the endpoint's Tor status line, or "Tor is not running"
  std::string tunnelSummary;   // what the TLS front saw of the last tunnel exchange
  std::string tlsInfo;         // TLS summary of the last exchange that produced one
  std::string lastError;       // empty after a success
  std::int64_t lastSuccessAt = 0;  // milliseconds since the Unix epoch
};

// Indexed by RelayKind.
using RelayStatuses = std::array<RelayStatus, kRelayKinds.size()>;

inline const RelayStatus& relayStatusOf(const RelayStatuses& statuses, RelayKind kind) {
  return statuses[static_cast<std::size_t>(kind)];
}

// One line of the wire log: what one layer of one relay exchange exposed.
struct WireLogEntry {
  std::int64_t time = 0;  // milliseconds since the Unix epoch
  std::string relay;      // relayLabel of the relay
  std::string stage;      // "sent", "edge" or "received"
  std::string title;
  std::string detail;     // at most 4000 bytes, then "..." when cut
};

// Newest first, at most 100 entries.
using WireLog = std::deque<WireLogEntry>;

}  // namespace halyx
