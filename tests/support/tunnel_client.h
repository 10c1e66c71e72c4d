// tunnel_client.h: the client side of the tunnel for service tests, built from the same wire
// code the program uses: fetch and verify the key list under a pinned key, seal a call, post it
// over TLS 1.3 and open the answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/crypto/secret.h"
#include "core/http/http.h"
#include "core/wire/relay_key_list.h"
#include "core/wire/tunnel.h"

namespace halyx::test {

// What one tunnel exchange produced.
struct TunnelExchange {
  long outerStatus = 0;
  std::string outerBody;
  std::optional<TunnelAnswer> answer;  // set when the outer status was 200 and the answer opened
  Bytes sentBody;                      // the sealed body that was posted, for replays
};

class TunnelClient {
 public:
  // `url` is "https://host:port"; `signingKey` the base64 key the service printed; `caFile` the
  // PEM trust anchor of its certificate.
  TunnelClient(std::string url, std::string signingKey, std::string caFile);

  // GET /v1/relay-key checked like the program does it (signature, host); throws
  // std::runtime_error with the reason otherwise.
  RelayKeyList fetchKeyList() const;

  // Seals one call to the newest published key (or to `key` when given) and posts it.
  TunnelExchange call(const std::string& method, const std::string& path, const std::string& body = "",
                      const std::string& token = "", std::optional<std::int64_t> ts = std::nullopt,
                      const std::optional<RelayTunnelKey>& key = std::nullopt) const;

  // Posts raw bytes to /v1/tunnel.
  HttpResponse postRaw(const Bytes& body) const;

  HttpResponse get(const std::string& path) const;

 private:
  std::string url_;
  Bytes signingKey_;
  std::string caFile_;
};

std::int64_t nowMs();

}  // namespace halyx::test
