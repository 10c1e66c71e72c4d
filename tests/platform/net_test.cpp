#include "platform/net.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace halyx {
namespace {

// A listening socket on a free loopback port; the port is closed again when it goes.
struct Listener {
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd, 4);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~Listener() { close(fd); }
  int fd = -1;
  std::uint16_t port = 0;
};

TEST(ProbeLocalPort, AnswersForAListeningPortOnly) {
  std::uint16_t closedPort = 0;
  {
    Listener listener;
    ASSERT_NE(listener.port, 0);
    EXPECT_TRUE(probeLocalPort(listener.port));
    closedPort = listener.port;
  }
  EXPECT_FALSE(probeLocalPort(closedPort));
}

}  // namespace
}  // namespace halyx
