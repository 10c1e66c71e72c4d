// wire_log.h: the log of what each layer of a relay exchange exposed (what was sent inside the
// tunnel, what the TLS front saw, what came back), kept in memory for the user to inspect.
#pragma once

#include <cstddef>
#include <string>

#include "core/core.h"

namespace halyx {

constexpr std::size_t kMaxWireLogEntries = 100;
constexpr std::size_t kMaxWireLogDetail = 4000;

// Puts an entry for the relay of `kind` at the front, now. A detail longer than 4000 bytes keeps
// its first 4000 bytes followed by "..."; entries beyond 100 are dropped, oldest first.
void logWire(Core& core, RelayKind kind, std::string stage, std::string title, std::string detail);

}  // namespace halyx
