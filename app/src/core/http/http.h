// http.h: the one way bytes leave the program for the relay or the mail store: a single HTTP
// exchange under a fixed policy (HTTPS with TLS 1.3 only, hybrid post-quantum key exchange first,
// certificate and host name verification, optional public-key pinning, no redirects, cleartext
// only to a loopback host). Knows nothing of Tor, tunnels or JSON: callers fill in the proxy, the
// body and the token.
#pragma once

#include <string>
#include <vector>

namespace halyx {

// Empty texts mean "not set".
struct HttpRequest {
  std::string method;       // sent unchanged ("GET", "POST", ...)
  std::string url;          // absolute
  std::string body;         // request body bytes
  std::string bearerToken;  // sent as "Authorization: Bearer <token>"
  std::string pins;         // "sha256//<base64>[;sha256//...]"
  std::string contentType;  // empty means "application/json"
  std::string proxy;        // SOCKS5 proxy "host:port"; empty means a direct connection
  std::string proxyUser;
  std::string proxyPassword;
  std::string caFile;       // PEM file of trust anchors added to the system's
};

struct HttpResponse {
  long status = 0;      // 0 when no response was read
  std::string body;     // at most kMaxResponseBody bytes
  std::string error;    // empty on success; otherwise why the exchange failed
  std::string tlsInfo;  // "<protocol> <cipher> <group>", or "loopback (no TLS)"
};

// The largest response body accepted: 8 MiB.
inline constexpr std::size_t kMaxResponseBody = 8 * 1024 * 1024;

// Runs one exchange on the calling thread. Never throws for network, TLS or policy failures:
// they come back in `error`. Any HTTP status counts as success here.
HttpResponse performHttpRequest(const HttpRequest& request);

}  // namespace halyx
