// net.cpp: free ports and the loopback-only check.
#include "support/net.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace halyx::test {

std::uint16_t freeTcpPort(const std::string& host) {
  // The port stays zero, so bind takes any free port, which getsockname reads back. The socket is
  // closed before returning and never listens.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    throw std::invalid_argument("not an IPv4 address: " + host);
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  socklen_t length = sizeof address;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  close(fd);
  if (!bound) throw std::runtime_error("no free port on " + host + ": " + std::strerror(errno));
  return ntohs(address.sin_port);
}

int connectTcp(const std::string& authority) {
  const auto colon = authority.rfind(':');
  if (colon == std::string::npos) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // std::stoi throws on a port that is not a number rather than returning -1.
  address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(authority.substr(colon + 1))));
  if (inet_pton(AF_INET, authority.substr(0, colon).c_str(), &address.sin_addr) != 1) return -1;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  // TCP_NODELAY is set before connect, so small writes go out at once from the start.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool onlyLoopbackNetwork() {
  struct if_nameindex* interfaces = if_nameindex();
  // When the interfaces cannot be listed the answer is false, so tests that need isolation skip.
  if (interfaces == nullptr) return false;
  bool onlyLoopback = true;
  for (const struct if_nameindex* entry = interfaces; entry->if_index != 0; ++entry) {
    // Any interface not named exactly "lo" makes the answer false.
    if (std::strcmp(entry->if_name, "lo") != 0) onlyLoopback = false;
  }
  if_freenameindex(interfaces);
  return onlyLoopback;
}

LoopbackListener::LoopbackListener(std::uint16_t port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  const int on = 1;
  // SO_REUSEADDR lets a fixed port still in TIME_WAIT from an earlier run be bound again.
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd_, 4) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // On failure port_ stays 0, which is what makes ok() false.
    close();
    return;
  }
  // Read back from the socket, so port 0 yields the port the kernel chose.
  port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() { close(); }

// Safe to call twice: fd_ is reset, so the destructor does not close a number twice.
void LoopbackListener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace halyx::test
