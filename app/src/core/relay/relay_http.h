// relay_http.h: the plain HTTPS exchange with a relay or the mail store: refused unless it goes
// over HTTPS through Tor (a loopback endpoint excepted), sent with the endpoint's pins and trust
// anchors, never with a bearer token. Every other relay call travels inside the tunnel on top.
#pragma once

#include <string>

#include "core/core.h"
#include "core/http/http.h"

namespace halyx {

// One exchange with the relay of `kind`, `path` appended to its URL. Records the TLS summary,
// the Tor status, the last error or the time of success in the relay's status. Never throws:
// refusals and transport failures come back in `error`; any HTTP status is returned as it is.
HttpResponse relayHttp(Core& core, RelayKind kind, const std::string& method, const std::string& path,
                       const std::string& body, const std::string& contentType);

// The same with the mail store, which has no status record.
HttpResponse mailHttp(Core& core, const std::string& method, const std::string& path, const std::string& body,
                      const std::string& contentType);

}  // namespace halyx
