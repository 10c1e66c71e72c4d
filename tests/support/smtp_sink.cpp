// smtp_sink.cpp: the test SMTP server, on a socket and OpenSSL.
#include "support/smtp_sink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/crypto/encoding.h"

namespace halyx::test {

// The accept thread and the sink share this. `mutex` guards `messages` and `connection`, while
// `listener`, `port` and `tls` are set before the thread starts.
struct SmtpSink::State {
  int listener = -1;
  std::uint16_t port = 0;
  SSL_CTX* tls = nullptr;
  mutable std::mutex mutex;
  std::vector<SunkMessage> messages;
  int connection = -1;  // the one being served, shut down to end it
  std::thread thread;
};

namespace {

// One client connection, cleartext until STARTTLS.
class Conversation {
 public:
  // The connection owns the `SSL` object but neither the descriptor nor the context. acceptLoop
  // closes the descriptor.
  Conversation(int fd, SSL_CTX* tls) : fd_(fd), tls_(tls) {}
  ~Conversation() {
    if (ssl_ != nullptr) SSL_free(ssl_);
  }

  // If SSL_accept fails, `ssl_` is still set and freed by the destructor. serve ends the session
  // in that case.
  bool startTls() {
    ssl_ = SSL_new(tls_);
    SSL_set_fd(ssl_, fd_);
    return SSL_accept(ssl_) == 1;
  }
  bool secure() const { return ssl_ != nullptr; }

  // Write results are not checked in either mode.
  void send(const std::string& line) {
    const std::string text = line + "\r\n";
    if (ssl_ != nullptr) {
      SSL_write(ssl_, text.data(), static_cast<int>(text.size()));
    } else {
      // A client that went away is noticed by the next read.
      [[maybe_unused]] const ssize_t wrote = ::write(fd_, text.data(), text.size());
    }
  }
  // A line without its CRLF; false once the client is gone.
  bool readLine(std::string& line) {
    // Buffered lines are returned before any new read. Only CRLF ends a line, so a bare LF stays
    // inside it.
    for (;;) {
      const auto end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return true;
      }
      char chunk[4096];
      const int got = ssl_ != nullptr ? SSL_read(ssl_, chunk, sizeof chunk)
                                      : static_cast<int>(::read(fd_, chunk, sizeof chunk));
      // Zero or less means end of stream, an error, or the shutdown the destructor issues.
      if (got <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

 private:
  int fd_;
  SSL_CTX* tls_;
  SSL* ssl_ = nullptr;
  std::string buffer_;
};

// Takes the text between the first '<' and the last '>': "MAIL FROM:<a@b> SIZE=9" gives "a@b", and
// "<>" or no brackets give "".
std::string pathOf(const std::string& line) {
  const auto open = line.find('<');
  const auto close = line.rfind('>');
  return open == std::string::npos || close == std::string::npos || close < open ? ""
                                                                                : line.substr(open + 1, close - open - 1);
}

// Only ASCII letters change.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return text;
}

// `message` and `auth` live for the whole connection, so later transactions start from what
// earlier commands left.
void serve(Conversation& talk, SmtpSink::State& state) {
  SunkMessage message;
  std::string auth;
  talk.send("220 sink.test ESMTP");
  std::string line;
  while (talk.readLine(line)) {
    // The verb is the text up to the first space, upper-cased: "ehlo x" gives "EHLO", and a line
    // without a space is taken whole.
    const std::string verb = upper(line.substr(0, line.find(' ')));
    if (verb == "EHLO" || verb == "HELO") {
      talk.send("250-sink.test");
      // STARTTLS is advertised only before TLS and AUTH PLAIN only after it.
      if (!talk.secure()) talk.send("250-STARTTLS");
      if (talk.secure()) talk.send("250-AUTH PLAIN");
      talk.send("250 8BITMIME");
    } else if (verb == "STARTTLS" && !talk.secure()) {
      talk.send("220 go ahead");
      if (!talk.startTls()) return;
    } else if (verb == "AUTH" && talk.secure()) {
      // "AUTH PLAIN <response>", or "AUTH PLAIN" and the response on a line of its own.
      std::string response = line.substr(line.find(' ') + 1);
      // After "AUTH ", a text without a space is the mechanism alone, so the response is prompted
      // for. "AUTH PLAIN abc" yields "abc". The mechanism name itself is not checked.
      if (response.find(' ') == std::string::npos) {
        talk.send("334 ");
        if (!talk.readLine(response)) return;
      } else {
        response = response.substr(response.find(' ') + 1);
      }
      // Any credentials get 235. The decoded bytes are stored as given.
      const Bytes decoded = base64Decode(response);
      auth.assign(decoded.begin(), decoded.end());
      talk.send("235 accepted");
    } else if (!talk.secure() && verb != "QUIT" && verb != "NOOP") {
      talk.send("530 must issue STARTTLS first");
    } else if (verb == "MAIL") {
      // MAIL starts a fresh message with the current AUTH text. `tls` is true because this branch
      // is reachable only after TLS.
      message = SunkMessage{pathOf(line), {}, {}, auth, true};
      talk.send("250 ok");
    } else if (verb == "RCPT") {
      message.recipients.push_back(pathOf(line));
      talk.send("250 ok");
    } else if (verb == "DATA") {
      // A line beginning ".." loses one dot (so "..x" is stored as ".x"), and each line is stored
      // with CRLF restored.
      talk.send("354 end with .");
      while (talk.readLine(line) && line != ".") message.data += (line.rfind("..", 0) == 0 ? line.substr(1) : line) + "\r\n";
      {
        std::lock_guard lock(state.mutex);
        state.messages.push_back(message);
      }
      talk.send("250 queued");
    } else if (verb == "QUIT") {
      talk.send("221 bye");
      return;
    } else {
      talk.send("250 ok");
    }
  }
}

// Serves one connection at a time on this thread. It returns once accept4 fails, which the
// destructor's shutdown of the listener causes.
void acceptLoop(SmtpSink::State& state) {
  for (;;) {
    const int fd = ::accept4(state.listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    {
      std::lock_guard lock(state.mutex);
      // Published so the destructor can shut this connection down to end a blocked read.
      state.connection = fd;
    }
    {
      // The scope frees the TLS object before the descriptor is closed below.
      Conversation talk(fd, state.tls);
      serve(talk, state);
    }
    {
      std::lock_guard lock(state.mutex);
      state.connection = -1;
    }
    ::close(fd);
  }
}

}  // namespace

// Binding loopback with the zero port from `address{}` lets the kernel pick a free port, which
// getsockname reads back.
SmtpSink::SmtpSink(const TestPki& pki) : state_(std::make_unique<State>()) {
  state_->tls = SSL_CTX_new(TLS_server_method());
  if (state_->tls == nullptr ||
      SSL_CTX_use_certificate_chain_file(state_->tls, pki.chainPem.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(state_->tls, pki.leafKeyPem.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("smtp sink: cannot load the test PKI");
  }
  state_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (state_->listener < 0 || ::bind(state_->listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(state_->listener, 8) != 0 ||
      ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("smtp sink: cannot listen on 127.0.0.1");
  }
  state_->port = ntohs(address.sin_port);
  // The thread holds a raw State pointer. That is sound because the destructor joins before
  // `state_` frees it.
  state_->thread = std::thread([state = state_.get()] { acceptLoop(*state); });
}

// The listener is shut down to end accept4 and the live connection to end its read, so join()
// returns. The context is freed only after no conversation can use it.
SmtpSink::~SmtpSink() {
  ::shutdown(state_->listener, SHUT_RDWR);
  {
    std::lock_guard lock(state_->mutex);
    if (state_->connection >= 0) ::shutdown(state_->connection, SHUT_RDWR);
  }
  state_->thread.join();
  ::close(state_->listener);
  SSL_CTX_free(state_->tls);
}

std::string SmtpSink::url() const { return "smtp://127.0.0.1:" + std::to_string(state_->port); }

// Copies under the lock, because the serving thread appends concurrently.
std::vector<SunkMessage> SmtpSink::messages() const {
  std::lock_guard lock(state_->mutex);
  return state_->messages;
}

}  // namespace halyx::test
