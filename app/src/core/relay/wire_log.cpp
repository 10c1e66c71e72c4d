// wire_log.cpp: adding entries to the wire log.
#include "core/relay/wire_log.h"

#include <utility>

#include "core/state/alerts.h"

namespace halyx {

void logWire(Core& core, RelayKind kind, std::string stage, std::string title, std::string detail) {
  // A detail over the cap keeps its first kMaxWireLogDetail bytes and then gets "...", so a kept
  // detail can be up to 4003 bytes long.
  if (detail.size() > kMaxWireLogDetail) {
    detail.resize(kMaxWireLogDetail);
    detail += "...";
  }
  WireLog& log = core.relays().wireLog;
  // The newest entry goes in front, so the trim below always drops entries from the oldest end.
  log.push_front(WireLogEntry{nowMillis(), relayLabel(kind), std::move(stage), std::move(title), std::move(detail)});
  while (log.size() > kMaxWireLogEntries) log.pop_back();
}

}  // namespace halyx
