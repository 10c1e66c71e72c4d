// listener.h: the services' HTTP front: HTTPS with TLS 1.3 only, or plain HTTP behind a
// TLS-terminating proxy; bounded requests, header and idle time-outs, many connections on two
// threads, and a clean stop on SIGTERM or SIGINT. It logs one line per request with the outer
// method, status and sizes only: inner paths name mailboxes and users, which the tunnel hides.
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
  std::chrono::seconds headerTimeout{10};  // from connection to a complete first request head
  std::chrono::seconds idleTimeout{30};    // between requests on a kept-alive connection
  std::chrono::seconds bodyTimeout{120};   // for the body once the head has arrived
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
};

using OuterHandler = std::function<OuterAnswer(const OuterRequest&)>;

// Binds, prints "listening on <scheme>://<host>:<port>" to `log`, and serves until SIGTERM or
// SIGINT; the handler runs on the listener's threads and must not throw. Throws
// std::runtime_error when the certificate, the key or the address cannot be used.
void runListener(const ListenerOptions& options, const OuterHandler& handler, std::ostream& log);

}  // namespace halyx
