// socks_proxy.cpp: starting microsocks on a free port and waiting until it serves.
#include "support/socks_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

#include "support/net.h"
#include "support/wait.h"

namespace halyx::test {
namespace {

constexpr int kAttempts = 3;

// Whether a SOCKS5 server on 127.0.0.1:port accepts a client that offers no authentication.
bool answersSocksGreeting(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const timeval timeout{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::array<unsigned char, 3> greeting = {5, 1, 0};
  std::array<unsigned char, 2> reply{};
  const bool answered = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                        send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL) == 3 &&
                        recv(fd, reply.data(), reply.size(), MSG_WAITALL) == 2 && reply[0] == 5 && reply[1] == 0;
  close(fd);
  return answered;
}

// Whether `pid` has ended, without reaping it: SpawnedProcess reaps it when it stops.
bool hasExited(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

}  // namespace

// The port can be taken by someone else between choosing and binding it; microsocks then exits at
// once, and the next attempt takes another port.
SocksProxy::SocksProxy() {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    port_ = freeTcpPort("127.0.0.1");
    process_ = std::make_unique<SpawnedProcess>(
        std::vector<std::string>{"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port_)},
        cleanEnvironment());
    const pid_t pid = process_->pid();
    const bool serving = waitFor([this, pid] { return hasExited(pid) || answersSocksGreeting(port_); });
    if (serving && !hasExited(pid)) return;
    process_.reset();
  }
  throw std::runtime_error("microsocks did not start serving");
}

std::string SocksProxy::address() const { return "127.0.0.1:" + std::to_string(port_); }

}  // namespace halyx::test
