// relay_call.cpp: authenticated and anonymous relay API calls.
#include "core/relay/relay_call.h"

#include "core/crypto/secret.h"
#include "core/relay/relay_auth.h"
#include "core/relay/relay_tunnel.h"
#include "core/relay/wire_log.h"

namespace halyx {
namespace {

// An absent body becomes an empty string, which the tunnel carries as the body of calls without
// JSON.
std::string compactText(const std::optional<nlohmann::json>& body) { return body ? body->dump() : std::string(); }

}  // namespace

HttpResponse relayCall(Core& core, RelayKind kind, const std::string& method, const std::string& path,
                       const std::optional<nlohmann::json>& body, bool recordWire) {
  const std::string bodyText = compactText(body);
  const std::string title = method + " " + path;
  if (recordWire && body) logWire(core, kind, "sent", title, bodyText);
  HttpResponse response;
  // There are at most two passes. A 401 forgets the cached token, so the second authToken logs in
  // again; any other status, or a second 401, is returned as it is. The local copy of the token is
  // wiped after each pass.
  for (int pass = 0; pass < 2; ++pass) {
    std::string token = authToken(core, kind);
    response = tunnelRequest(core, kind, method, path, bodyText, token);
    wipeString(token);
    if (response.status != 401) break;
    forgetToken(core.relays().tokens[static_cast<std::size_t>(kind)]);
  }
  // The edge entry is the tunnel summary that the last post left in the status. The received body
  // is logged only when the exchange has no error.
  if (recordWire) {
    const RelayStatus& status = relayStatusOf(core.relays().statuses, kind);
    logWire(core, kind, "edge", "what Duz's proxy / any TLS interceptor sees", status.tunnelSummary);
    if (response.error.empty()) logWire(core, kind, "received", title, response.body);
  }
  return response;
}

HttpResponse anonymousRelayCall(Core& core, RelayKind kind, const std::string& method, const std::string& path,
                                const std::optional<nlohmann::json>& body) {
  return tunnelRequest(core, kind, method, path, compactText(body), "");
}

}  // namespace halyx
