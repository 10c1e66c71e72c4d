// net.cpp: non-blocking TCP connect probes on Linux.
#include "platform/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>

namespace halyx {
namespace {

// The storage is large enough for either an IPv4 or an IPv6 address. `length` tells which
// structure is filled in.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// The whole text must be decimal digits. Empty text, signs, spaces and trailing characters are all
// rejected, as are 0 and anything above 65535. "9050" gives 9050, and "80x" gives nothing.
std::optional<std::uint16_t> parsePort(const std::string& text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// The port is turned into network byte order. The address is expected to be in network order
// already.
SocketAddress ipv4(in_addr address, std::uint16_t port) {
  SocketAddress out;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
  v4->sin_family = AF_INET;
  v4->sin_port = htons(port);
  v4->sin_addr = address;
  out.length = sizeof(sockaddr_in);
  return out;
}

// The text is split at the last colon, so "[::1]:9050" gives host "[::1]" and port 9050. IPv6
// hosts must be in brackets, and there is no name lookup: only "localhost" and literal addresses
// are accepted.
std::optional<SocketAddress> parseHostPort(const std::string& hostPort) {
  const auto colon = hostPort.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto port = parsePort(hostPort.substr(colon + 1));
  std::string host = hostPort.substr(0, colon);
  if (!port) return std::nullopt;
  if (host == "localhost") host = "127.0.0.1";
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return ipv4(v4, *port);
  if (host.size() < 2 || host.front() != '[' || host.back() != ']') return std::nullopt;
  SocketAddress out;
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
  if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6->sin6_addr) != 1) {
    return std::nullopt;
  }
  v6->sin6_family = AF_INET6;
  v6->sin6_port = htons(*port);
  out.length = sizeof(sockaddr_in6);
  return out;
}

// Nothing is sent. A probe only checks whether a TCP connect completes within `timeout`. An
// immediate success or a pending connect that turns writable counts as reachable, but only if
// SO_ERROR reports no error. A refusal, a timeout or any other failure gives false. The socket is
// closed in every case.
bool probe(const SocketAddress& address, std::chrono::milliseconds timeout) {
  const int fd = socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool reachable = false;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) {
    reachable = true;
  } else if (errno == EINPROGRESS) {
    pollfd waiting{fd, POLLOUT, 0};
    if (poll(&waiting, 1, static_cast<int>(timeout.count())) == 1) {
      int pending = 0;
      socklen_t length = sizeof pending;
      reachable = getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending == 0;
    }
  }
  close(fd);
  return reachable;
}

}  // namespace

bool probeLocalPort(std::uint16_t port, std::chrono::milliseconds timeout) {
  return probe(ipv4(in_addr{htonl(INADDR_LOOPBACK)}, port), timeout);
}

// Text that does not parse is reported as unreachable, with no connect attempted.
bool probeTcpAddress(const std::string& hostPort, std::chrono::milliseconds timeout) {
  const auto address = parseHostPort(hostPort);
  return address && probe(*address, timeout);
}

}  // namespace halyx
