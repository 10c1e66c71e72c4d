// https_server.h: a small HTTP/1.1 server for client tests, over TLS 1.3 with a test PKI or over
// cleartext, that records every request and answers with what the test says.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/pki.h"

namespace halyx::test {

struct RecordedRequest {
  std::string method;
  std::string target;                          // path and query as sent
  std::map<std::string, std::string> headers;  // names in lower case; values without surrounding blanks
  std::string body;
};

struct CannedResponse {
  int status = 200;
  std::string body;
  // Extra headers. Content-Length is set from the body unless given here (to fake a short answer);
  // "Connection: close" makes the server close the connection after this answer.
  std::map<std::string, std::string> headers;
  std::chrono::milliseconds delay{0};         // wait before answering
  std::chrono::milliseconds dripInterval{0};  // when > 0: the body goes out one byte at a time with this pause between
};

using Responder = std::function<CannedResponse(const RecordedRequest&)>;

// Listens on a free port of `host` (an IPv4 literal) and serves each connection in its own thread
// until the client closes it. With a TestPki it speaks TLS 1.3 only and presents the PKI's chain;
// without one, cleartext HTTP. Request bodies are read by Content-Length (chunked request bodies
// are answered with 501); "Expect: 100-continue" gets its interim answer. The destructor stops
// every connection, even one in the middle of a delayed or dripping answer, and joins all threads.
class HttpsTestServer {
 public:
  explicit HttpsTestServer(std::optional<TestPki> pki, std::string host = "127.0.0.2");
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  std::uint16_t port() const;
  std::string url() const;  // "https://host:port" or "http://host:port"

  // Answers every later request with what `responder` returns; the default answer is 200 "ok".
  // The responder runs on the connection's thread.
  void respond(Responder responder);

  std::vector<RecordedRequest> requests() const;  // everything received so far, in order

  // The key-exchange group of the last TLS handshake as a groups list names it ("X25519",
  // "P-256"); empty for cleartext or before the first handshake.
  std::string lastGroup() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace halyx::test
