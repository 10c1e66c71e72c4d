// swtpm.cpp: starting swtpm on two free consecutive loopback ports.
#include "support/swtpm.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/net.h"
#include "support/wait.h"

namespace halyx::test {
namespace {

constexpr int kStartAttempts = 5;

// Binds a loopback TCP socket to `port` (0: any free one); returns the descriptor and the port.
int bindLoopback(std::uint16_t port, std::uint16_t& bound) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  bound = ntohs(address.sin_port);
  return fd;
}

// A port P such that P and P + 1 were both free a moment ago.
std::uint16_t freePortPair() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::uint16_t first = 0;
    const int a = bindLoopback(0, first);
    if (a < 0 || first == 65535) {
      if (a >= 0) close(a);
      continue;
    }
    std::uint16_t second = 0;
    const int b = bindLoopback(static_cast<std::uint16_t>(first + 1), second);
    close(a);
    if (b < 0) continue;
    close(b);
    return first;
  }
  throw std::runtime_error("no free port pair for swtpm");
}

}  // namespace

Swtpm::Swtpm() {
  // Another test may take the ports between the check and swtpm's bind; then try new ones.
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    port_ = freePortPair();
    const std::string port = std::to_string(port_);
    const std::string ctrl = std::to_string(port_ + 1);
    process_ = std::make_unique<SpawnedProcess>(
        std::vector<std::string>{"/usr/bin/swtpm", "socket", "--tpm2", "--server",
                                 "type=tcp,port=" + port + ",bindaddr=127.0.0.1", "--ctrl",
                                 "type=tcp,port=" + ctrl + ",bindaddr=127.0.0.1", "--tpmstate",
                                 "dir=" + state_.path().string(), "--flags",
                                 "not-need-init,startup-clear"},
        cleanEnvironment());
    if (waitFor([this] { return probeLocalPort(port_); }, std::chrono::seconds(5))) return;
    process_.reset();
  }
  throw std::runtime_error("swtpm did not start");
}

Swtpm::~Swtpm() { process_.reset(); }

std::string Swtpm::tcti() const { return "swtpm:host=127.0.0.1,port=" + std::to_string(port_); }

}  // namespace halyx::test
