// holding_forwarder.cpp: the forwarding threads: one accepts, one copies each connection both
// ways, all checking for the end every 100 ms.
#include "support/holding_forwarder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

#include "support/net.h"

namespace halyx::test {
namespace {

constexpr int kPollMs = 100;

// Continues after partial sends. MSG_NOSIGNAL turns a closed peer into a failed send rather than
// SIGPIPE.
bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace

HoldingForwarder::HoldingForwarder(std::string host) : host_(std::move(host)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 lets the kernel pick a free port, which getsockname reads back into port_.
  address.sin_port = 0;
  // The chain stops at the first failure. `host` must be an IPv4 literal for inet_pton to accept
  // it.
  if (listener_ < 0 || ::inet_pton(AF_INET, host_.c_str(), &address.sin_addr) != 1 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener_, 64) != 0) {
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("the forwarder cannot listen on " + host_);
  }
  socklen_t length = sizeof(address);
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // The accepting thread starts only after port_ is known.
  acceptor_ = std::thread([this] { accept(); });
}

HoldingForwarder::~HoldingForwarder() {
  // Every thread checks stopping_ between polls of at most kPollMs, so each one notices the flag
  // within about 100 ms.
  stopping_ = true;
  acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    // Swaps under the lock and joins outside it. The acceptor has already been joined, so no new
    // connection threads can be added.
    connections.swap(connections_);
  }
  for (std::thread& connection : connections) connection.join();
  ::close(listener_);
}

void HoldingForwarder::holdAnswersAfter(std::size_t requestBytes) {
  std::lock_guard lock(mutex_);
  // Clears held_ so that waitForHeldAnswer waits for a new hold instead of seeing an earlier one.
  held_ = false;
  holdAfter_ = requestBytes;
}

bool HoldingForwarder::waitForHeldAnswer(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // false when `timeout` passes before any connection holds an answer.
  return heldChanged_.wait_for(lock, timeout, [this] { return held_; });
}

void HoldingForwarder::accept() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    // The poll timeout lets the loop recheck stopping_ even when nobody connects.
    if (::poll(&waiting, 1, kPollMs) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    // Each connection thread is kept so that the destructor can join it.
    connections_.emplace_back([this, client] { pipe(client); });
  }
}

void HoldingForwarder::pipe(int client) {
  // The service port is read when the connection starts. If the connection to the service fails,
  // the client is closed at once.
  const int service = connectTcp(host_ + ":" + std::to_string(targetPort_.load()));
  if (service < 0) {
    ::close(client);
    return;
  }
  std::size_t requestBytes = 0;  // sent by the client since the service last spoke
  bool holding = false;
  std::array<char, 65536> buffer{};
  while (!stopping_) {
    std::array<pollfd, 2> fds{pollfd{client, POLLIN, 0}, pollfd{service, POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), kPollMs) <= 0) continue;
    if (fds[0].revents != 0) {
      const ssize_t got = ::recv(client, buffer.data(), buffer.size(), 0);
      // End of the client's stream, a read error or a failed forward ends both connections.
      if (got <= 0 || !sendAll(service, buffer.data(), static_cast<std::size_t>(got))) break;
      requestBytes += static_cast<std::size_t>(got);
    }
    if (fds[1].revents != 0) {
      const ssize_t got = ::recv(service, buffer.data(), buffer.size(), 0);
      if (got <= 0) break;
      const std::size_t holdAfter = holdAfter_;
      // A hold starts when the service speaks after the client has sent at least holdAfter bytes
      // since its last answer. With holdAfter 100, requests of 60 and 50 bytes reach 110, so the
      // next reply is held. Zero never holds.
      if (!holding && holdAfter > 0 && requestBytes >= holdAfter) {
        holding = true;
        std::lock_guard lock(mutex_);
        held_ = true;
        heldChanged_.notify_all();
      }
      // Once holding, every later reply on this connection is read and dropped, so the client
      // never gets its answer.
      if (!holding && !sendAll(client, buffer.data(), static_cast<std::size_t>(got))) break;
      // Each reply from the service, forwarded or dropped, starts the request count again.
      requestBytes = 0;
    }
  }
  ::close(service);
  ::close(client);
}

}  // namespace halyx::test
