// listener.h: the services' HTTP front: HTTPS with TLS 1.3 only, or plain HTTP behind a
// TLS-terminating proxy; bounded requests, connections and memory, header, body and idle
// time-outs, one event loop per thread, and a clean stop on SIGTERM or SIGINT. It logs one line
// per request with the outer method, the outer status, the class of the inner status and the
// sizes only: inner paths name mailboxes and users, which the tunnel hides.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

namespace halyx {

struct ListenerOptions {
  std::string host = "127.0.0.1";  // IP literal to bind
  std::uint16_t port = 8443;
  bool plainHttp = false;
  std::filesystem::path certificatePem;  // certificate chain, leaf first
  std::filesystem::path privateKeyPem;
  std::size_t maxBody = 0;
  // Connections held at once; 0 takes the open-file limit (raised to its hard limit at start)
  // less a reserve, and a larger value is lowered to that. When the cap is reached the connection
  // that has waited longest for a request is closed to make room.
  std::size_t maxConnections = 0;
  // Bodies above largeBody reserve their full size while they arrive, so only maxLargeBodies of
  // them are read at once; another one is answered 503.
  std::size_t largeBody = 36 + 16 * 1024;
  int maxLargeBodies = 8;
  std::chrono::seconds headerTimeout{10};  // from connection to a complete request head
  std::chrono::seconds idleTimeout{30};    // between requests on a kept-alive connection
  // A body has bodyTimeout to arrive, and a large one at least its size at minUploadRate.
  std::chrono::seconds bodyTimeout{60};
  std::size_t minUploadRate = 64 * 1024;  // bytes a second
  int threads = 2;
};

struct OuterRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string body;
};

struct OuterAnswer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  int innerStatus = 0;  // the status of the call inside the tunnel, 0 when there was none
};

using OuterHandler = std::function<OuterAnswer(const OuterRequest&)>;

// Binds, prints "listening on <scheme>://<host>:<port>" to `log`, and serves until SIGTERM or
// SIGINT; the handler runs on the listener's threads and must not throw. Throws
// std::runtime_error when the certificate, the key or the address cannot be used.
void runListener(const ListenerOptions& options, const OuterHandler& handler, std::ostream& log);

}  // namespace halyx
