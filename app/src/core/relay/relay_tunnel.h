// relay_tunnel.h: one relay or mail store API call sealed into the tunnel: HPKE to the published
// tunnel key, padded to a size class of at least 4096 bytes, posted to /v1/tunnel, and the answer
// opened only when it authenticates under the secret exported from that very request. The TLS
// front in between sees one opaque POST of a fixed size class per call.
#pragma once

#include <string>

#include "core/core.h"
#include "core/http/http.h"

namespace halyx {

// Calls `method` `path` with `bodyText` (JSON text or empty) and the bearer `token` (or empty)
// on the relay of `kind`. The result carries the inner call's status and body, or in `error` why
// there is none; an outer answer other than 200 is returned as it came. When the relay no longer
// knows the key (409), the key is fetched again and the call sent once more. Records the outer
// sizes as the relay's tunnel summary. Never throws.
HttpResponse tunnelRequest(Core& core, RelayKind kind, const std::string& method, const std::string& path,
                           const std::string& bodyText, const std::string& token);

// The same with the mail store, without a token and without a status record.
HttpResponse mailTunnelRequest(Core& core, const std::string& method, const std::string& path,
                               const std::string& bodyText);

}  // namespace halyx
