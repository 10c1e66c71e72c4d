// relay_http.cpp: the endpoint checks and the request of a plain relay or mail store exchange.
#include "core/relay/relay_http.h"

#include "core/http/tor.h"
#include "core/http/url.h"
#include "core/state/alerts.h"

namespace halyx {
namespace {

// Only the error text is set; the status keeps its default.
HttpResponse failure(std::string text) {
  HttpResponse response;
  response.error = std::move(text);
  return response;
}

bool isHttpsUrl(const std::string& url) { return url.size() >= 8 && url.starts_with("https://"); }

// A loopback endpoint is reached directly; anything else only through its Tor proxy.
HttpRequest endpointRequest(const RelayEndpoint& endpoint, bool loopback, const std::string& method,
                            const std::string& path, const std::string& body, const std::string& contentType) {
  // The pins and the CA file go with every request, loopback or not. For loopback, only the proxy
  // and its credentials are left out.
  HttpRequest request;
  request.method = method;
  request.url = endpoint.url + path;
  request.body = body;
  request.pins = endpoint.pins;
  request.contentType = contentType;
  request.caFile = endpoint.caFile;
  if (!loopback) {
    request.proxy = endpoint.proxy;
    request.proxyUser = endpoint.proxyUser;
    request.proxyPassword = endpoint.proxyPassword;
  }
  return request;
}

// This fills the status when Tor could not be ensured, so an empty status line still reads as a
// reason.
std::string torStatusOf(const RelayEndpoint& endpoint) {
  return endpoint.torStatus.empty() ? "Tor is not running" : endpoint.torStatus;
}

}  // namespace

HttpResponse relayHttp(Core& core, RelayKind kind, const std::string& method, const std::string& path,
                       const std::string& body, const std::string& contentType) {
  RelayEndpoint& endpoint = core.relayEndpoint(kind);
  const std::string label = relayLabel(kind);
  // A disabled or unconfigured relay returns before its status record is touched, so lastError
  // keeps what the previous exchange left.
  if (!endpoint.enabled || endpoint.url.empty()) return failure(label + " relay is disabled");
  RelayStatus& status = core.relays().statuses[static_cast<std::size_t>(kind)];
  const bool loopback = isLoopbackUrl(endpoint.url);
  if (!loopback) {
    std::string refusal;
    if (!isHttpsUrl(endpoint.url)) {
      refusal = label + ": the relay must be HTTPS through Tor";
    } else if (!ensureTor(endpoint)) {
      refusal = "Tor did not start. Halyx DM will not connect directly.";
    }
    if (!refusal.empty()) {
      status.lastError = refusal;
      status.torStatus = torStatusOf(endpoint);
      return failure(refusal);
    }
    status.torStatus = endpoint.torStatus;
  }
  HttpResponse response = performHttpRequest(endpointRequest(endpoint, loopback, method, path, body, contentType));
  // tlsInfo is replaced only when this exchange produced one, so a failure before TLS leaves the
  // previous summary in place.
  if (!response.tlsInfo.empty()) status.tlsInfo = response.tlsInfo;
  // Any HTTP status, 4xx and 5xx included, counts as success here. Only a transport error sets
  // lastError.
  if (response.error.empty()) {
    status.lastError.clear();
    status.lastSuccessAt = nowMillis();
  } else {
    status.lastError = response.error;
  }
  return response;
}

HttpResponse mailHttp(Core& core, const std::string& method, const std::string& path, const std::string& body,
                      const std::string& contentType) {
  RelayEndpoint& endpoint = core.mailEndpoint();
  if (endpoint.url.empty()) return failure("email store is not configured");
  const bool loopback = isLoopbackUrl(endpoint.url);
  // The mail store gets the same checks as a relay, but both refusals share one message and no
  // status record is updated.
  if (!loopback && (!isHttpsUrl(endpoint.url) || !ensureTor(endpoint))) {
    return failure("The email store must be HTTPS through Tor");
  }
  return performHttpRequest(endpointRequest(endpoint, loopback, method, path, body, contentType));
}

}  // namespace halyx
