// https_server.cpp: the recording HTTP/1.1 test server: an accept thread, one thread per
// connection, blocking sockets that the destructor unblocks with shutdown().
#include "support/https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace halyx::test {
namespace {

// readHead gives up once the buffer is larger than this and still holds no blank line. The check
// comes before each read, so a buffer can reach this size plus one 64 KiB read before the
// connection is dropped without an answer.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// Caps only the up-front reserve for a body, so a huge Content-Length does not allocate all at
// once; a longer body still grows as its bytes arrive.
constexpr std::size_t kMaxBodyReserve = 64 * 1024 * 1024;

using TlsContextPtr = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
using TlsPtr = std::unique_ptr<SSL, decltype(&SSL_free)>;

// A socket that closes itself.
class Socket {
 public:
  // Takes ownership of `fd`; a negative value is never closed.
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// One accepted connection, cleartext or TLS, used with blocking calls.
class Stream {
 public:
  Stream(int fd, SSL* tls) : fd_(fd), tls_(tls) {}

  // Appends what arrives next to `into`; false at the end of the stream or on an error.
  bool readSome(std::string& into) {
    char buffer[64 * 1024];
    std::size_t got = 0;
    // SSL_read_ex reports a closed connection and an error alike, and both end the connection;
    // serveTls clears OpenSSL's error queue afterwards.
    if (tls_ != nullptr) {
      if (SSL_read_ex(tls_, buffer, sizeof buffer, &got) != 1) return false;
    } else {
      ssize_t received = -1;
      // recv is retried when a signal interrupts it; 0 means the peer closed, and that ends the
      // stream just as an error does.
      do {
        received = recv(fd_, buffer, sizeof buffer, 0);
      } while (received < 0 && errno == EINTR);
      if (received <= 0) return false;
      got = static_cast<std::size_t>(received);
    }
    into.append(buffer, got);
    return true;
  }

  // Loops because send can take only part of the data; a failed or zero-byte write ends it with
  // false.
  bool writeAll(std::string_view data) {
    while (!data.empty()) {
      const std::size_t sent = writeSome(data);
      if (sent == 0) return false;
      data.remove_prefix(sent);
    }
    return true;
  }

 private:
  // Returns 0 for any failure, which writeAll reads as the end. Callers pass only non-empty data,
  // so a successful write is never 0.
  std::size_t writeSome(std::string_view data) {
    if (tls_ != nullptr) {
      std::size_t written = 0;
      return SSL_write_ex(tls_, data.data(), data.size(), &written) == 1 ? written : 0;
    }
    ssize_t sent = -1;
    do {
      // MSG_NOSIGNAL keeps a vanished client from raising SIGPIPE here; blockSigpipe covers writes
      // that do not pass this flag.
      sent = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent > 0 ? static_cast<std::size_t>(sent) : 0;
  }

  int fd_;
  SSL* tls_;
};

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  // The cast to unsigned char keeps bytes above 127 out of tolower's undefined range.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Strips only blanks and tabs, so "  gzip \t" becomes "gzip" and an all-blank text becomes empty.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The value of header `lowerName` in a map whose names may be in any case; nullopt when absent.
std::optional<std::string> headerValue(const std::map<std::string, std::string>& headers,
                                       std::string_view lowerName) {
  // A linear scan that lowercases each name, because response headers come from tests in any case.
  // Request headers are already lower case from parseHead.
  for (const auto& entry : headers) {
    if (lowerCase(entry.first) == lowerName) return entry.second;
  }
  return std::nullopt;
}

// The whole value must be "close" in any case; "keep-alive, close" does not count.
bool asksToClose(const std::map<std::string, std::string>& headers) {
  const auto connection = headerValue(headers, "connection");
  return connection && lowerCase(*connection) == "close";
}

// Method, target and headers of a request head (without its blank line); nullopt when it is not
// an HTTP/1.x request.
std::optional<RecordedRequest> parseHead(std::string_view head) {
  // Without any CRLF the whole head is the request line.
  const auto lineEnd = head.find("\r\n");
  const std::string_view requestLine = head.substr(0, lineEnd);
  const auto firstSpace = requestLine.find(' ');
  const auto lastSpace = requestLine.rfind(' ');
  // Needs two distinct spaces, and the version is checked by prefix only. For "GET /a?b HTTP/1.1",
  // firstSpace is 3 and lastSpace is 8, so the target is "/a?b". A target with a space, "GET /a b
  // HTTP/1.1", keeps it: "/a b".
  if (firstSpace == std::string_view::npos || lastSpace == firstSpace ||
      !requestLine.substr(lastSpace + 1).starts_with("HTTP/1.")) {
    return std::nullopt;
  }
  RecordedRequest request;
  request.method = requestLine.substr(0, firstSpace);
  request.target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  std::string_view rest = lineEnd == std::string_view::npos ? std::string_view{} : head.substr(lineEnd + 2);
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    const auto colon = line.find(':');
    // One header line without a colon rejects the whole request, which serve answers with 400.
    if (colon == std::string_view::npos) return std::nullopt;
    // Names are trimmed and lowercased, and repeats are joined. For example, "Accept: a" then
    // "accept: b" records "a, b".
    std::string& value = request.headers[lowerCase(trimmed(line.substr(0, colon)))];
    if (!value.empty()) value += ", ";
    value += trimmed(line.substr(colon + 1));
  }
  return request;
}

// Reads until `buffer` holds a whole request head; returns the head's length with its blank line,
// or 0 when the stream ends first or the head grows too large.
std::size_t readHead(Stream& stream, std::string& buffer) {
  // Bytes left over from an earlier request on the connection are already in `buffer`, so a
  // pipelined head is found without reading.
  while (true) {
    const auto end = buffer.find("\r\n\r\n");
    // The +4 counts the blank line, which serve strips again before parsing.
    if (end != std::string::npos) return end + 4;
    if (buffer.size() > kMaxHeadBytes || !stream.readSome(buffer)) return 0;
  }
}

// No header means no body (0). from_chars must consume the whole value, so "", "+5", " 5", an
// overflowing number or a merged "5, 5" all give nullopt and a 400.
std::optional<std::size_t> contentLengthOf(const RecordedRequest& request) {
  const auto found = request.headers.find("content-length");
  if (found == request.headers.end()) return 0;
  const std::string& text = found->second;
  std::size_t length = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return length;
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 413: return "Content Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    // Statuses not listed still go out, with this placeholder phrase.
    default: return "Status";
  }
}

// The server's own error answers; serve closes the connection after each of them.
CannedResponse plainAnswer(int status, std::string body) {
  CannedResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

std::string responseHead(const CannedResponse& response) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
  // A Content-Length given by the test, in any case, replaces the computed one. This lets a test
  // declare more bytes than it sends.
  if (!headerValue(response.headers, "content-length")) {
    head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  }
  // Headers go out in map order, that is sorted by their case-sensitive names.
  for (const auto& entry : response.headers) head += entry.first + ": " + entry.second + "\r\n";
  return head + "\r\n";
}

// The group as OpenSSL's groups lists name it: the NIST name of a curve, else the short name.
std::string groupName(SSL* tls) {
  const int nid = SSL_get_negotiated_group(tls);
  // No group yet gives an empty name, and noteGroup then keeps the previous value.
  if (nid == NID_undef) return {};
  // Named curves such as prime256v1 come back as "P-256". X25519 has no NIST name and falls
  // through to its short name "X25519".
  if (const char* nist = EC_curve_nid2nist(nid)) return nist;
  if ((nid & TLSEXT_nid_unknown) == 0) return OBJ_nid2sn(nid);
  // Groups with the unknown-NID bit set have no object name, so the SSL object is asked for their
  // name.
  const char* name = SSL_group_to_name(tls, nid);
  return name != nullptr ? name : "";
}

TlsContextPtr makeTlsContext(const TestPki& pki) {
  TlsContextPtr context(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
  // Pinning both the minimum and maximum version allows TLS 1.3 only. The chain file must start
  // with the leaf, and check_private_key fails when the key does not match it.
  const bool ready = context != nullptr && SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION) == 1 &&
                     SSL_CTX_set_max_proto_version(context.get(), TLS1_3_VERSION) == 1 &&
                     SSL_CTX_use_certificate_chain_file(context.get(), pki.chainPem.c_str()) == 1 &&
                     SSL_CTX_use_PrivateKey_file(context.get(), pki.leafKeyPem.c_str(), SSL_FILETYPE_PEM) == 1 &&
                     SSL_CTX_check_private_key(context.get()) == 1;
  // Cleared on success too, so entries from these calls cannot surface in later OpenSSL calls on
  // this thread.
  ERR_clear_error();
  if (!ready) throw std::runtime_error("test server: cannot load " + pki.chainPem.string());
  return context;
}

int listenOn(const std::string& host) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    throw std::invalid_argument("test server: not an IPv4 address: " + host);
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("test server: socket failed");
  // The port in `address` is still zero, so the kernel picks a free port, which portOf reads back;
  // the backlog is 64.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0) {
    close(fd);
    throw std::runtime_error("test server: cannot listen on " + host);
  }
  return fd;
}

std::uint16_t portOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // Reads the port the kernel assigned at bind.
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// A client that goes away makes writes fail with EPIPE; the signal that comes with it must not end
// the test program. Blocked in the server's threads (new threads inherit the mask), it is discarded
// with them.
void blockSigpipe() {
  // The mask covers only the calling thread and threads it starts later. acceptLoop calls this
  // first, so every connection thread inherits it.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

class HttpsTestServer::Impl {
 public:
  // Members are built in declaration order: host_, tls_, listener_, port_ and then acceptor_. The
  // accept thread therefore starts with a bound listener. A PKI that does not load throws before
  // any socket exists.
  Impl(std::optional<TestPki> pki, std::string host)
      : host_(std::move(host)),
        tls_(pki ? makeTlsContext(*pki) : TlsContextPtr(nullptr, &SSL_CTX_free)),
        listener_(listenOn(host_)),
        port_(portOf(listener_.get())),
        acceptor_([this] { acceptLoop(); }) {}

  ~Impl() {
    {
      // Marking the stop and shutting down every registered connection happen under one lock. A
      // connection that adopt has not registered yet then sees stopping_ instead, and shutdown
      // makes blocked reads and writes return.
      const std::lock_guard lock(mutex_);
      stopping_ = true;
      for (const int fd : openConnections_) shutdown(fd, SHUT_RDWR);
    }
    // Wakes any pause() in a delayed or dripping answer.
    stopped_.notify_all();
    // Makes the blocked accept4 fail, and acceptLoop then sees stopping_ and returns.
    shutdown(listener_.get(), SHUT_RDWR);
    // The accept thread is joined first because it is the only one that changes workers_.
    acceptor_.join();
    for (auto& worker : workers_) worker.thread.join();
  }

  std::uint16_t port() const { return port_; }

  std::string url() const { return (tls_ ? "https://" : "http://") + host_ + ":" + std::to_string(port_); }

  void respond(Responder responder) {
    const std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
  }

  std::vector<RecordedRequest> requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }

  std::string lastGroup() const {
    const std::lock_guard lock(mutex_);
    return lastGroup_;
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void acceptLoop() {
    blockSigpipe();
    while (true) {
      const int fd = accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      // While running, a failed accept is retried after 1 ms rather than spinning.
      if (fd < 0) {
        if (stopping()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      // The server began stopping between accept4 and adopt, so this connection is closed
      // unserved.
      if (!adopt(fd)) {
        close(fd);
        return;
      }
      // Joining finished workers here keeps workers_ from growing with every connection of a long
      // test.
      joinFinishedWorkers();
      auto done = std::make_shared<std::atomic<bool>>(false);
      // `done` is shared between the thread and workers_, so the flag lives as long as either
      // needs it. It is set only after serveConnection has closed the socket.
      workers_.push_back({std::thread([this, fd, done] {
                            serveConnection(fd);
                            *done = true;
                          }),
                          done});
    }
  }

  // Registers a new connection so the destructor can cut it; false once the server is stopping.
  bool adopt(int fd) {
    const std::lock_guard lock(mutex_);
    if (stopping_) return false;
    openConnections_.insert(fd);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
  }

  void joinFinishedWorkers() {
    // partition puts unfinished workers first; the rest have set `done` as their last step, so
    // joining them returns at once.
    const auto finished = std::partition(workers_.begin(), workers_.end(),
                                         [](const Worker& worker) { return !*worker.done; });
    for (auto it = finished; it != workers_.end(); ++it) it->thread.join();
    workers_.erase(finished, workers_.end());
  }

  void serveConnection(int fd) {
    if (tls_) {
      serveTls(fd);
    } else {
      Stream stream(fd, nullptr);
      serve(stream);
    }
    // The fd is erased and closed under the lock, so the destructor never shuts down a number that
    // the kernel has already reused for a new connection.
    const std::lock_guard lock(mutex_);
    openConnections_.erase(fd);
    close(fd);
  }

  void serveTls(int fd) {
    // The SSL object is freed on every return; the socket itself is closed by serveConnection.
    const TlsPtr tls(SSL_new(tls_.get()), &SSL_free);
    if (tls == nullptr || SSL_set_fd(tls.get(), fd) != 1) return;
    // Lets the static noteGroup find this Impl.
    SSL_set_app_data(tls.get(), this);
    SSL_set_info_callback(tls.get(), &Impl::noteGroup);
    // A failed handshake ends the connection silently, but lastGroup_ may already hold the group
    // that was chosen before it failed.
    if (SSL_accept(tls.get()) != 1) {
      ERR_clear_error();
      return;
    }
    Stream stream(fd, tls.get());
    serve(stream);
    // Sends close_notify once and does not wait for the peer's.
    SSL_shutdown(tls.get());
    ERR_clear_error();
  }

  // Records the key-exchange group once the server has chosen it, before its ServerHello goes out:
  // the client's handshake can end before SSL_accept returns here, and tests read lastGroup() then.
  static void noteGroup(const SSL* tls, int where, int) {
    // The info callback fires many times per handshake. Only the accept-loop event in the
    // ServerHello-writing state is used, when the group has been negotiated.
    if ((where & SSL_CB_ACCEPT_LOOP) == 0 || SSL_get_state(tls) != TLS_ST_SW_SRVR_HELLO) return;
    std::string group = groupName(const_cast<SSL*>(tls));
    if (group.empty()) return;
    auto* self = static_cast<Impl*>(SSL_get_app_data(tls));
    const std::lock_guard lock(self->mutex_);
    self->lastGroup_ = std::move(group);
  }

  // Serves requests on one connection until the client closes it, an answer asks to close, or
  // the server stops.
  void serve(Stream& stream) {
    // Lives across requests on this connection and carries bytes of the next one.
    std::string buffer;
    while (!stopping()) {
      const std::size_t headLength = readHead(stream, buffer);
      if (headLength == 0) return;
      auto request = parseHead(std::string_view(buffer).substr(0, headLength - 4));
      if (!request) {
        answer(stream, plainAnswer(400, "malformed request"));
        return;
      }
      // With any Transfer-Encoding the body's end cannot be found by Content-Length, so the
      // connection is answered and closed.
      if (request->headers.contains("transfer-encoding")) {
        answer(stream, plainAnswer(501, "request bodies must have a Content-Length"));
        return;
      }
      const auto contentLength = contentLengthOf(*request);
      if (!contentLength) {
        answer(stream, plainAnswer(400, "bad Content-Length"));
        return;
      }
      // What remains after the head is the start of the body.
      buffer.erase(0, headLength);
      if (!readBody(stream, buffer, *request, *contentLength)) return;
      // Recorded before the responder runs, so requests() includes a request even when its answer
      // fails.
      record(*request);
      const CannedResponse response = responseTo(*request);
      // Either side's "Connection: close" ends the connection, and so does a failed write.
      if (!answer(stream, response) || asksToClose(response.headers) || asksToClose(request->headers)) return;
    }
  }

  // Moves the next `length` bytes of the connection (some already in `buffer`) into the body.
  static bool readBody(Stream& stream, std::string& buffer, RecordedRequest& request, std::size_t length) {
    const auto expect = request.headers.find("expect");
    // The interim answer is sent only while the body is still incomplete and Expect is
    // "100-continue" in any case. A client that sent Content-Length 10 along with all 10 bytes
    // gets none.
    if (buffer.size() < length && expect != request.headers.end() && lowerCase(expect->second) == "100-continue" &&
        !stream.writeAll("HTTP/1.1 100 Continue\r\n\r\n")) {
      return false;
    }
    buffer.reserve(std::min(length, kMaxBodyReserve));
    while (buffer.size() < length) {
      if (!stream.readSome(buffer)) return false;
    }
    // Bytes past `length` stay in `buffer` as the start of the next request.
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);
    return true;
  }

  void record(const RecordedRequest& request) {
    const std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }

  CannedResponse responseTo(const RecordedRequest& request) {
    // The responder is copied under the lock and called outside it, so a slow responder blocks
    // neither respond(), requests() nor the destructor. A replacement affects only later requests.
    Responder responder;
    {
      const std::lock_guard lock(mutex_);
      responder = responder_;
    }
    try {
      return responder(request);
    } catch (const std::exception& error) {
      // An empty responder throws std::bad_function_call, which also becomes this 500.
      return plainAnswer(500, std::string("responder threw: ") + error.what());
    }
  }

  bool answer(Stream& stream, const CannedResponse& response) {
    // The delay comes before anything is written.
    if (!pause(response.delay) || !stream.writeAll(responseHead(response))) return false;
    if (response.dripInterval.count() <= 0) return stream.writeAll(response.body);
    // The pause falls between bytes, not before the first. A body "abc" with a 10 ms interval
    // sends 'a', waits, sends 'b', waits and sends 'c', 20 ms of pausing in all. A stop during any
    // pause ends the answer.
    for (std::size_t i = 0; i < response.body.size(); ++i) {
      if (i > 0 && !pause(response.dripInterval)) return false;
      if (!stream.writeAll(std::string_view(response.body).substr(i, 1))) return false;
    }
    return true;
  }

  // Waits `duration` unless the server stops first; false when it stops.
  bool pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    // wait_for with a predicate returns true only when stopping_ became true; a zero duration
    // checks it once and returns.
    return !stopped_.wait_for(lock, duration, [this] { return stopping_; });
  }

  bool stopping() const {
    const std::lock_guard lock(mutex_);
    return stopping_;
  }

  const std::string host_;
  const TlsContextPtr tls_;
  const Socket listener_;
  const std::uint16_t port_;

  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::set<int> openConnections_;
  // Answers 200 "ok" until a test calls respond().
  Responder responder_ = [](const RecordedRequest&) { return plainAnswer(200, "ok"); };
  std::vector<RecordedRequest> requests_;
  std::string lastGroup_;

  std::vector<Worker> workers_;  // only the accept thread touches it until the destructor joins that thread
  std::thread acceptor_;         // last: it starts once everything above is ready
};

// Exceptions from loading the PKI or from listening leave the constructor, and no thread has been
// started by then.
HttpsTestServer::HttpsTestServer(std::optional<TestPki> pki, std::string host)
    : impl_(std::make_unique<Impl>(std::move(pki), std::move(host))) {}

// Defined here, where Impl is complete, as unique_ptr's deleter requires.
HttpsTestServer::~HttpsTestServer() = default;

std::uint16_t HttpsTestServer::port() const { return impl_->port(); }

std::string HttpsTestServer::url() const { return impl_->url(); }

void HttpsTestServer::respond(Responder responder) { impl_->respond(std::move(responder)); }

std::vector<RecordedRequest> HttpsTestServer::requests() const { return impl_->requests(); }

std::string HttpsTestServer::lastGroup() const { return impl_->lastGroup(); }

}  // namespace halyx::test
