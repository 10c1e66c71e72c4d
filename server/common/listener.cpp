// listener.cpp: the Beast/Asio server behind runListener. The only translation unit of the
// services that includes Beast, which keeps their build short.
#include "server/common/listener.h"

#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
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

constexpr std::uint32_t kMaxHeaderBytes = 16 * 1024;

// Serialises log lines from both threads.
class RequestLog {
 public:
  explicit RequestLog(std::ostream& out) : out_(out) {}
  void line(std::string_view method, int status, std::size_t in, std::size_t out) {
    std::lock_guard lock(mutex_);
    out_ << method << ' ' << status << ' ' << in << ' ' << out << std::endl;
  }

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

struct Shared {
  const ListenerOptions& options;
  const OuterHandler& handler;
  RequestLog& log;
};

beast::tcp_stream& lowest(beast::tcp_stream& stream) { return stream; }
beast::tcp_stream& lowest(beast::ssl_stream<beast::tcp_stream>& stream) { return stream.next_layer(); }

// One connection: read a request, answer it, and go on while the client keeps it alive.
template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  Session(Stream stream, const Shared& shared) : stream_(std::move(stream)), shared_(shared) {}

  void start() {
    lowest(stream_).expires_after(shared_.options.headerTimeout);
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      readHeader();
    } else {
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code error) {
                                if (!error) self->readHeader();
                              });
    }
  }

 private:
  void readHeader() {
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    parser_->body_limit(shared_.options.maxBody);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                              self->onHeader(error);
                            });
  }

  void onHeader(beast::error_code error) {
    if (error) return fail(error);
    lowest(stream_).expires_after(shared_.options.bodyTimeout);
    http::async_read(stream_, buffer_, *parser_, [self = this->shared_from_this()](beast::error_code e, std::size_t) {
      self->onRequest(e);
    });
  }

  void fail(beast::error_code error) {
    if (error == http::error::end_of_stream || error == http::error::partial_message) return close();
    if (error == http::error::body_limit) return answer(413, "too large", false);
    if (error == http::error::header_limit || error.category() == http::make_error_code(http::error::bad_target).category()) {
      return answer(400, "bad request", false);
    }
    close();
  }

  void onRequest(beast::error_code error) {
    if (error) return fail(error);
    auto request = parser_->release();
    OuterRequest outer{std::string(request.method_string()), std::string(request.target()), std::move(request.body())};
    const OuterAnswer result = shared_.handler(outer);
    shared_.log.line(outer.method, result.status, outer.body.size(), result.body.size());
    respond(result, request.keep_alive());
  }

  void answer(int status, std::string_view text, bool keepAlive) {
    shared_.log.line("-", status, 0, text.size());
    respond(OuterAnswer{status, std::string(text), "text/plain"}, keepAlive);
  }

  void respond(const OuterAnswer& result, bool keepAlive) {
    auto response = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(result.status), 11, result.body);
    response->set(http::field::content_type, result.contentType);
    response->set(http::field::cache_control, "no-store");
    response->keep_alive(keepAlive);
    response->prepare_payload();
    lowest(stream_).expires_after(shared_.options.bodyTimeout);
    http::async_write(stream_, *response,
                      [self = this->shared_from_this(), response](beast::error_code error, std::size_t) {
                        if (error || !response->keep_alive()) return self->close();
                        lowest(self->stream_).expires_after(self->shared_.options.idleTimeout);
                        self->readHeader();
                      });
  }

  void close() {
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    } else {
      lowest(stream_).expires_after(std::chrono::seconds(2));
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
    }
  }

  Stream stream_;
  const Shared& shared_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

class Acceptor : public std::enable_shared_from_this<Acceptor> {
 public:
  Acceptor(asio::io_context& io, tcp::endpoint endpoint, asio::ssl::context* tls, const Shared& shared)
      : io_(io), acceptor_(asio::make_strand(io)), tls_(tls), shared_(shared) {
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
  }

  void accept() {
    acceptor_.async_accept(asio::make_strand(io_), [self = shared_from_this()](beast::error_code error, tcp::socket socket) {
      if (error == asio::error::operation_aborted) return;
      if (!error) self->startSession(std::move(socket));
      self->accept();
    });
  }

  void stop() {
    beast::error_code ignored;
    acceptor_.close(ignored);
  }

 private:
  void startSession(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    if (tls_ == nullptr) {
      std::make_shared<Session<beast::tcp_stream>>(std::move(stream), shared_)->start();
    } else {
      std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
          beast::ssl_stream<beast::tcp_stream>(std::move(stream), *tls_), shared_)
          ->start();
    }
  }

  asio::io_context& io_;
  tcp::acceptor acceptor_;
  asio::ssl::context* tls_;
  const Shared& shared_;
};

std::unique_ptr<asio::ssl::context> makeTlsContext(const ListenerOptions& options) {
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  SSL_CTX* native = context->native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_3_VERSION) != 1) throw std::runtime_error("TLS 1.3 is unavailable");
  SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
  SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
  if (SSL_CTX_use_certificate_chain_file(native, options.certificatePem.c_str()) != 1) {
    throw std::runtime_error("cannot use the certificate " + options.certificatePem.string());
  }
  if (SSL_CTX_use_PrivateKey_file(native, options.privateKeyPem.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(native) != 1) {
    throw std::runtime_error("cannot use the private key " + options.privateKeyPem.string());
  }
  return context;
}

}  // namespace

void runListener(const ListenerOptions& options, const OuterHandler& handler, std::ostream& log) {
  std::unique_ptr<asio::ssl::context> tls;
  if (!options.plainHttp) tls = makeTlsContext(options);
  RequestLog requestLog(log);
  const Shared shared{options, handler, requestLog};
  asio::io_context io(options.threads);
  beast::error_code error;
  const auto address = asio::ip::make_address(options.host, error);
  if (error) throw std::runtime_error("not an IP address: " + options.host);
  std::shared_ptr<Acceptor> acceptor;
  try {
    acceptor = std::make_shared<Acceptor>(io, tcp::endpoint(address, options.port), tls.get(), shared);
  } catch (const boost::system::system_error& failure) {
    throw std::runtime_error("cannot listen on " + options.host + ":" + std::to_string(options.port) + ": " +
                             failure.code().message());
  }
  acceptor->accept();
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&io, acceptor](beast::error_code, int) {
    acceptor->stop();
    io.stop();
  });
  log << "listening on " << (options.plainHttp ? "http" : "https") << "://" << options.host << ":" << options.port
      << std::endl;
  std::vector<std::thread> threads;
  for (int i = 1; i < options.threads; ++i) threads.emplace_back([&io] { io.run(); });
  io.run();
  for (std::thread& thread : threads) thread.join();
}

}  // namespace halyx
