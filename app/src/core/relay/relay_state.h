// relay_state.h: what the Core keeps in memory about the relays and the mail store while the
// program runs: the status shown for each relay, the tunnel keys in use, the bearer tokens and
// the wire log. Nothing of it is ever written to disk.
#pragma once

#include <array>
#include <cstdint>

#include "core/config.h"
#include "core/crypto/secret.h"
#include "core/relay/relay_status.h"
#include "core/wire/relay_key_list.h"

namespace halyx {

// A bearer token of one relay. The text lives in wiped memory.
struct RelayToken {
  SecretBytes value;          // empty when there is none
  std::int64_t expiresAt = 0;  // milliseconds since the Unix epoch after which it is not reused
};

struct RelayState {
  RelayStatuses statuses;                              // indexed by RelayKind
  std::array<RelayTunnelKey, kRelayKinds.size()> tunnelKeys;  // indexed by RelayKind
  RelayTunnelKey mailTunnelKey;
  std::array<RelayToken, kRelayKinds.size()> tokens;   // indexed by RelayKind
  WireLog wireLog;                                     // newest first
};

// The status of each relay as its endpoint describes it before any exchange.
RelayStatuses initialRelayStatuses(const AppConfig& config);

// Overwrites the token with zeros and empties it.
void forgetToken(RelayToken& token);

}  // namespace halyx
