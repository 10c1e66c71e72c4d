// listener.cpp: the Beast/Asio server behind runListener. The only translation unit of the
// services that includes Beast, which keeps their build short.
#include "server/common/listener.h"

#include <openssl/ssl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <iterator>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace halyx {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
// A connection's socket, bound to its loop's own executor type: the type-erased default executor
// is copied, queried and destroyed on every read and write.
using Socket = asio::basic_stream_socket<tcp, asio::io_context::executor_type>;
using TlsStream = beast::ssl_stream<Socket>;

constexpr std::uint32_t kMaxHeaderBytes = 16 * 1024;
// A connection's read buffer: a whole head fits; a body passes through it in pieces.
constexpr std::size_t kReadBufferLimit = kMaxHeaderBytes + 8 * 1024;
// Open files kept for the store, the log and the listening socket when the cap is derived.
constexpr rlim_t kReservedFiles = 64;
constexpr std::size_t kMaxLoggedField = 16;
// An answer's head without its content type: status line, fixed fields and length.
constexpr std::size_t kAnswerHeadRoom = 128;
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
constexpr auto kLogFlushEvery = std::chrono::seconds(1);
constexpr auto kDeadlineSweepEvery = std::chrono::milliseconds(250);
using SteadyClock = std::chrono::steady_clock;

// What a log line may show of a field the client chose: at most kMaxLoggedField printable
// characters, anything else replaced by "?", and "..." when it was longer.
std::string loggedField(std::string_view text) {
  std::string shown(text.substr(0, kMaxLoggedField));
  for (char& c : shown) {
    if (c < 0x21 || c > 0x7e) c = '?';
  }
  if (text.size() > kMaxLoggedField) shown += "...";
  return shown.empty() ? "-" : shown;
}

// One log line being written, in a fixed buffer that holds the longest line there can be.
class LogLine {
 public:
  LogLine& text(std::string_view part) {
    end_ = std::copy(part.begin(), part.end(), end_);
    return *this;
  }
  template <class Integer>
  LogLine& number(Integer value) {
    end_ = std::to_chars(end_, std::end(buffer_), value).ptr;
    return *this;
  }
  std::string_view done() const { return {buffer_, static_cast<std::size_t>(end_ - buffer_)}; }

 private:
  // Room for the longest line: the method with "...", an int, the inner class, two sizes of at
  // most 20 digits, the spaces and the newline.
  char buffer_[kMaxLoggedField + 3 + 11 + 4 + 2 * 20 + 5];
  char* end_ = buffer_;
};

// Serialises log lines from every thread. Lines are buffered and flushed once a second, not per
// request.
class RequestLog {
 public:
  explicit RequestLog(std::ostream& out) : out_(out) {}
  void line(std::string_view method, int status, int innerStatus, std::size_t in, std::size_t out) {
    LogLine line;
    line.text(loggedField(method)).text(" ").number(status).text(" ");
    if (innerStatus == 0) {
      line.text("-");
    } else {
      line.number(innerStatus / 100 % 10).text("xx");
    }
    line.text(" ").number(in).text(" ").number(out).text("\n");
    const std::string_view text = line.done();
    std::lock_guard lock(mutex_);
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  void flush() {
    std::lock_guard lock(mutex_);
    out_.flush();
  }

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

// A connection as the connection cap and its event loop see it. Everything but `shed` runs on
// the connection's own loop.
class Connection {
 public:
  virtual ~Connection() = default;
  // Closes the connection; its pending reads and writes end with an error.
  virtual void close() = 0;
  // When the current phase (handshake and head, body, answer, idle) must have ended.
  SteadyClock::time_point deadline = SteadyClock::time_point::max();
};

// One thread's event loop and its connections. Their deadlines are checked a few times a second,
// which costs less than a timer on every read and write.
struct Loop {
  std::list<Connection*> connections;  // declared first: sessions leave it as the loop goes
  asio::io_context io{1};
  asio::steady_timer sweep{io};
};

void sweepDeadlines(Loop& loop) {
  loop.sweep.expires_after(kDeadlineSweepEvery);
  loop.sweep.async_wait([&loop](beast::error_code error) {
    if (error) return;
    const auto now = SteadyClock::now();
    for (Connection* connection : loop.connections) {
      if (connection->deadline > now) continue;
      connection->deadline = SteadyClock::time_point::max();
      connection->close();
    }
    sweepDeadlines(loop);
  });
}

// The connections held, and those waiting for a request head, oldest first, which are the ones
// closed to make room.
class Connections {
 public:
  explicit Connections(std::size_t cap) : cap_(cap) {}

  // Counts a new connection in; at the cap the longest-waiting one is shed first. False when
  // every connection is busy with a request.
  bool admit() {
    if (live_.load() >= cap_ && !shedOldest()) return false;
    live_.fetch_add(1);
    return true;
  }
  void leave() { live_.fetch_sub(1); }

  // Closes the connection that has waited longest for a request, on its own loop; false when
  // none is waiting.
  bool shedOldest() {
    std::lock_guard lock(mutex_);
    while (!waiting_.empty()) {
      auto [connection, loop] = waiting_.begin()->second;
      waiting_.erase(waiting_.begin());
      if (connection.expired()) continue;
      asio::post(*loop, [connection] {
        if (const auto alive = connection.lock()) alive->close();
      });
      return true;
    }
    return false;
  }

  // Marks a connection as waiting for a request head; the ticket takes the mark away again.
  std::uint64_t park(std::weak_ptr<Connection> connection, asio::io_context& loop) {
    std::lock_guard lock(mutex_);
    const std::uint64_t ticket = next_++;
    waiting_.emplace(ticket, std::make_pair(std::move(connection), &loop));
    return ticket;
  }
  void unpark(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    waiting_.erase(ticket);
  }

  std::size_t cap() const { return cap_; }

 private:
  const std::size_t cap_;
  std::atomic<std::size_t> live_{0};
  std::mutex mutex_;
  std::map<std::uint64_t, std::pair<std::weak_ptr<Connection>, asio::io_context*>> waiting_;
  std::uint64_t next_ = 1;
};

// Places for bodies above the large-body size, which hold their full size while they arrive.
class LargeBodies {
 public:
  explicit LargeBodies(int cap) : cap_(cap) {}
  bool take() {
    int used = used_.load();
    while (used < cap_) {
      if (used_.compare_exchange_weak(used, used + 1)) return true;
    }
    return false;
  }
  void give() { used_.fetch_sub(1); }

 private:
  const int cap_;
  std::atomic<int> used_{0};
};

struct Shared {
  const ListenerOptions& options;
  const OuterHandler& handler;
  RequestLog& log;
  Connections& connections;
  LargeBodies& largeBodies;
};

// An answer as it goes on the wire, head and body in one buffer: what Beast's serializer would
// write for these fields, without building a header map for every answer, and in one TLS record
// when it is small.
std::string serialisedAnswer(const OuterAnswer& result, bool keepAlive) {
  const auto reason = http::obsolete_reason(static_cast<http::status>(result.status));
  const std::string length = std::to_string(result.body.size());
  std::string out;
  out.reserve(kAnswerHeadRoom + result.contentType.size() + result.body.size());
  out.append("HTTP/1.1 ").append(std::to_string(result.status)).append(" ").append(reason.data(), reason.size());
  out.append("\r\nContent-Type: ").append(result.contentType).append("\r\nCache-Control: no-store\r\n");
  if (!keepAlive) out.append("Connection: close\r\n");
  out.append("Content-Length: ").append(length).append("\r\n\r\n").append(result.body);
  return out;
}

Socket& lowest(Socket& stream) { return stream; }
Socket& lowest(TlsStream& stream) { return stream.next_layer(); }

// One connection: read a request, answer it, and go on while the client keeps it alive. It runs
// on one thread's event loop only (it is started, closed and destroyed there), so its members
// need no lock.
template <class Stream>
class Session : public Connection, public std::enable_shared_from_this<Session<Stream>> {
 public:
  Session(Stream stream, const Shared& shared, Loop& loop) : stream_(std::move(stream)), shared_(shared), loop_(loop) {}
  ~Session() override {
    if (registered_) loop_.connections.erase(entry_);
    if (ticket_ != 0) shared_.connections.unpark(ticket_);
    if (holdsLargeBody_) shared_.largeBodies.give();
    shared_.connections.leave();
  }

  void start() {
    entry_ = loop_.connections.insert(loop_.connections.end(), this);
    registered_ = true;
    expiresAfter(shared_.options.headerTimeout);
    park();
    if constexpr (std::is_same_v<Stream, Socket>) {
      readHeader();
    } else {
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code error) {
                                if (!error) self->readHeader();
                              });
    }
  }

  void close() override {
    beast::error_code ignored;
    lowest(stream_).close(ignored);
  }

 private:
  void park() { ticket_ = shared_.connections.park(this->weak_from_this(), loop_.io); }
  void expiresAfter(std::chrono::seconds duration) { deadline = SteadyClock::now() + duration; }
  void unpark() {
    if (ticket_ != 0) shared_.connections.unpark(ticket_);
    ticket_ = 0;
  }

  void readHeader() {
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    parser_->body_limit(shared_.options.maxBody);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                              self->onHeader(error);
                            });
  }

  // How long the body may take: the body time-out, or for a large body its size at the
  // minimum upload rate when that is longer.
  std::chrono::seconds bodyDeadline(std::uint64_t length) const {
    const auto rate = std::max<std::size_t>(shared_.options.minUploadRate, 1);
    return std::max(shared_.options.bodyTimeout, std::chrono::seconds(length / rate));
  }

  void onHeader(beast::error_code error) {
    unpark();
    if (error) return fail(error);
    // A request without a body is whole once its head is, and is answered without another read.
    if (parser_->is_done()) return onRequest({});
    const auto length = parser_->content_length();
    // A body without a length is chunked and may grow to the limit: it counts as large.
    const bool large = !length || *length > shared_.options.largeBody;
    if (large && !parser_->is_done()) {
      if (!shared_.largeBodies.take()) return answer(503, "busy", false);
      holdsLargeBody_ = true;
    }
    expiresAfter(bodyDeadline(length.value_or(shared_.options.maxBody)));
    http::async_read(stream_, buffer_, *parser_, [self = this->shared_from_this()](beast::error_code e, std::size_t) {
      self->onRequest(e);
    });
  }

  void releaseLargeBody() {
    if (holdsLargeBody_) shared_.largeBodies.give();
    holdsLargeBody_ = false;
  }

  void fail(beast::error_code error) {
    releaseLargeBody();
    if (error == http::error::end_of_stream || error == http::error::partial_message) return finish();
    if (error == http::error::body_limit) return answer(413, "too large", false);
    if (error == http::error::header_limit || error.category() == http::make_error_code(http::error::bad_target).category()) {
      return answer(400, "bad request", false);
    }
    finish();
  }

  void onRequest(beast::error_code error) {
    if (error) return fail(error);
    auto request = parser_->release();
    parser_.reset();
    releaseLargeBody();
    OuterRequest outer{std::string(request.method_string()), std::string(request.target()), std::move(request.body())};
    const OuterAnswer result = shared_.handler(outer);
    shared_.log.line(outer.method, result.status, result.innerStatus, outer.body.size(), result.body.size());
    outer.body = std::string();
    respond(result, request.keep_alive());
  }

  void answer(int status, std::string_view text, bool keepAlive) {
    const auto method = parser_ ? parser_->get().method_string() : beast::string_view("-");
    shared_.log.line(std::string_view(method.data(), method.size()), status, 0, 0, text.size());
    respond(OuterAnswer{status, std::string(text), "text/plain"}, keepAlive);
  }

  void respond(const OuterAnswer& result, bool keepAlive) {
    answer_ = serialisedAnswer(result, keepAlive);
    keepAlive_ = keepAlive;
    expiresAfter(shared_.options.bodyTimeout);
    asio::async_write(stream_, asio::buffer(answer_),
                      [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                        self->answer_ = std::string();
                        if (error || !self->keepAlive_) return self->finish();
                        self->expiresAfter(self->shared_.options.idleTimeout);
                        self->park();
                        self->readHeader();
                      });
  }

  // Ends the connection politely: half-close, or the TLS close alert.
  void finish() {
    if constexpr (std::is_same_v<Stream, Socket>) {
      beast::error_code ignored;
      stream_.shutdown(Socket::shutdown_send, ignored);
    } else {
      expiresAfter(std::chrono::seconds(2));
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
    }
  }

  Stream stream_;
  const Shared& shared_;
  Loop& loop_;
  std::list<Connection*>::iterator entry_;
  bool registered_ = false;
  beast::flat_buffer buffer_{kReadBufferLimit};
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string answer_;  // the answer's bytes while they are being written
  bool keepAlive_ = false;
  std::uint64_t ticket_ = 0;
  bool holdsLargeBody_ = false;
};

// Accepts on the first event loop and hands each connection to the loops in turn.
class Acceptor : public std::enable_shared_from_this<Acceptor> {
 public:
  Acceptor(std::vector<std::unique_ptr<Loop>>& loops, tcp::endpoint endpoint, asio::ssl::context* tls,
           const Shared& shared)
      : loops_(loops), acceptor_(loops.front()->io), retry_(loops.front()->io), tls_(tls), shared_(shared) {
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
  }

  void accept() {
    loop_ = loops_[next_++ % loops_.size()].get();
    socket_.emplace(loop_->io);
    acceptor_.async_accept(*socket_, [self = shared_from_this()](beast::error_code error) { self->onAccept(error); });
  }

  void stop() {
    beast::error_code ignored;
    acceptor_.close(ignored);
    retry_.cancel();
  }

 private:
  void onAccept(beast::error_code error) {
    if (error == asio::error::operation_aborted) return;
    if (error) {
      // Out of file handles or memory: free a handle and wait before trying again, rather than
      // spinning on accept.
      shared_.connections.shedOldest();
      retry_.expires_after(kAcceptRetry);
      retry_.async_wait([self = shared_from_this()](beast::error_code e) {
        if (!e) self->accept();
      });
      return;
    }
    if (shared_.connections.admit()) startSession(std::move(*socket_), *loop_);
    socket_.reset();
    accept();
  }

  // The session starts on its own loop, so that everything it does happens there.
  void startSession(Socket socket, Loop& loop) {
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    if (tls_ == nullptr) {
      auto session = std::make_shared<Session<Socket>>(std::move(socket), shared_, loop);
      asio::post(loop.io, [session] { session->start(); });
    } else {
      auto session = std::make_shared<Session<TlsStream>>(TlsStream(std::move(socket), *tls_), shared_, loop);
      asio::post(loop.io, [session] { session->start(); });
    }
  }

  std::vector<std::unique_ptr<Loop>>& loops_;
  Loop* loop_ = nullptr;  // the loop of the connection being accepted
  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  std::optional<Socket> socket_;
  std::size_t next_ = 0;
  asio::ssl::context* tls_;
  const Shared& shared_;
};

std::unique_ptr<asio::ssl::context> makeTlsContext(const ListenerOptions& options) {
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  SSL_CTX* native = context->native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_3_VERSION) != 1) throw std::runtime_error("TLS 1.3 is unavailable");
  SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
  SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
  // No session is ever resumed, so no ticket is sent; an idle connection gives its buffers back.
  SSL_CTX_set_num_tickets(native, 0);
  SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
  if (SSL_CTX_use_certificate_chain_file(native, options.certificatePem.c_str()) != 1) {
    throw std::runtime_error("cannot use the certificate " + options.certificatePem.string());
  }
  if (SSL_CTX_use_PrivateKey_file(native, options.privateKeyPem.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(native) != 1) {
    throw std::runtime_error("cannot use the private key " + options.privateKeyPem.string());
  }
  return context;
}

// Raises the open-file limit to its hard limit and returns the connection cap that leaves a
// reserve below it: the requested cap when it fits.
std::size_t connectionCap(std::size_t requested) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  const rlim_t files = limit.rlim_cur == RLIM_INFINITY ? rlim_t(1) << 20 : limit.rlim_cur;
  const auto fits = static_cast<std::size_t>(files > 2 * kReservedFiles ? files - kReservedFiles : files / 2);
  return requested == 0 ? fits : std::min(requested, fits);
}

void flushEverySecond(asio::steady_timer& timer, RequestLog& log) {
  timer.expires_after(kLogFlushEvery);
  timer.async_wait([&timer, &log](beast::error_code error) {
    if (error) return;
    log.flush();
    flushEverySecond(timer, log);
  });
}

}  // namespace

void runListener(const ListenerOptions& options, const OuterHandler& handler, std::ostream& log) {
  std::unique_ptr<asio::ssl::context> tls;
  if (!options.plainHttp) tls = makeTlsContext(options);
  RequestLog requestLog(log);
  Connections connections(connectionCap(options.maxConnections));
  LargeBodies largeBodies(options.maxLargeBodies);
  const Shared shared{options, handler, requestLog, connections, largeBodies};
  std::vector<std::unique_ptr<Loop>> loops;
  for (int i = 0; i < std::max(options.threads, 1); ++i) loops.push_back(std::make_unique<Loop>());
  beast::error_code error;
  const auto address = asio::ip::make_address(options.host, error);
  if (error) throw std::runtime_error("not an IP address: " + options.host);
  std::shared_ptr<Acceptor> acceptor;
  try {
    acceptor = std::make_shared<Acceptor>(loops, tcp::endpoint(address, options.port), tls.get(), shared);
  } catch (const boost::system::system_error& failure) {
    throw std::runtime_error("cannot listen on " + options.host + ":" + std::to_string(options.port) + ": " +
                             failure.code().message());
  }
  acceptor->accept();
  asio::steady_timer flushTimer(loops.front()->io);
  flushEverySecond(flushTimer, requestLog);
  asio::signal_set signals(loops.front()->io, SIGINT, SIGTERM);
  signals.async_wait([&loops, &flushTimer, acceptor](beast::error_code, int) {
    acceptor->stop();
    flushTimer.cancel();
    for (auto& loop : loops) loop->io.stop();
  });
  log << "listening on " << (options.plainHttp ? "http" : "https") << "://" << options.host << ":" << options.port
      << " (at most " << connections.cap() << " connections)" << std::endl;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
  for (auto& loop : loops) {
    keepRunning.push_back(asio::make_work_guard(loop->io));
    sweepDeadlines(*loop);
  }
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < loops.size(); ++i) threads.emplace_back([&loop = *loops[i]] { loop.io.run(); });
  loops.front()->io.run();
  for (std::thread& thread : threads) thread.join();
  requestLog.flush();
}

}  // namespace halyx
