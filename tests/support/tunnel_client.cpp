// tunnel_client.cpp: the tests' tunnel client.
#include "support/tunnel_client.h"

#include <chrono>
#include <stdexcept>

#include "core/crypto/encoding.h"
#include "core/http/url.h"

namespace halyx::test {

// Wall-clock milliseconds since the Unix epoch. This is the default inner-call timestamp and the
// base for key expiries.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TunnelClient::TunnelClient(std::string url, std::string signingKey, std::string caFile)
    : url_(std::move(url)), signingKey_(base64Decode(signingKey)), caFile_(std::move(caFile)) {}

// `path` is appended to `url_` unchanged, so it must begin with '/'.
HttpResponse TunnelClient::get(const std::string& path) const {
  HttpRequest request;
  request.method = "GET";
  request.url = url_ + path;
  request.caFile = caFile_;
  return performHttpRequest(request);
}

HttpResponse TunnelClient::postRaw(const Bytes& body) const {
  HttpRequest request;
  request.method = "POST";
  request.url = url_ + "/v1/tunnel";
  request.body.assign(body.begin(), body.end());
  request.contentType = "application/octet-stream";
  request.caFile = caFile_;
  return performHttpRequest(request);
}

RelayKeyList TunnelClient::fetchKeyList() const {
  const HttpResponse response = get("/v1/relay-key");
  if (!response.error.empty() || response.status != 200) {
    throw std::runtime_error("relay key: " + response.error + " HTTP " + std::to_string(response.status));
  }
  auto list = readRelayKeyAnswer(nlohmann::json::parse(response.body), signingKey_);
  if (!list) throw std::runtime_error("relay key list signature invalid");
  if (list->host != urlAuthority(url_)) throw std::runtime_error("relay key list is for " + list->host);
  return std::move(*list);
}

TunnelExchange TunnelClient::call(const std::string& method, const std::string& path, const std::string& body,
                                  const std::string& token, std::optional<std::int64_t> ts,
                                  const std::optional<RelayTunnelKey>& key) const {
  // A given key skips the key-list GET entirely, so a scripted relay's keyFetches() stays
  // unchanged.
  const RelayTunnelKey chosen = key ? *key : *chooseTunnelKey(fetchKeyList());
  const TunnelCall inner{method, path, body, token, ts ? *ts : nowMs()};
  const SealedTunnelRequest sealed = sealTunnelRequest(chosen.id, chosen.publicKey, inner);
  const HttpResponse response = postRaw(sealed.body);
  // Only transport errors throw. A non-200 status comes back in the exchange with no answer.
  if (!response.error.empty()) throw std::runtime_error("tunnel: " + response.error);
  TunnelExchange exchange{response.status, response.body, std::nullopt, sealed.body};
  if (response.status == 200) {
    // The answer is opened with the `enc` and exported secret kept from sealing this very request.
    exchange.answer = openTunnelAnswer(sealed.enc, sealed.exported, response.body).answer;
  }
  return exchange;
}

}  // namespace halyx::test
