#include "core/http/tor.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/net.h"

namespace halyx {
namespace {

// Listens on 127.0.0.1:port; `ok` is false when the port is taken.
struct PortListener {
  explicit PortListener(std::uint16_t port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 4) == 0;
  }
  ~PortListener() { close(fd); }
  int fd = -1;
  bool ok = false;
};

// The Tor ports are fixed, so these tests need a machine where nothing else holds them (the test
// network namespace).
bool torPortsFree() { return !probeLocalPort(9050) && !probeLocalPort(9150); }

TEST(TorPortsProbe, NothingListeningMeansTorIsNotRunning) {
  if (!torPortsFree()) GTEST_SKIP() << "a Tor SOCKS port is open on this machine";
  RelayEndpoint endpoint;
  endpoint.proxyUser = "user";
  endpoint.proxyPassword = "secret";
  EXPECT_FALSE(probeTor(endpoint));
  EXPECT_FALSE(endpoint.torReady);
  EXPECT_EQ(endpoint.proxy, "127.0.0.1:9050");
  EXPECT_EQ(endpoint.torStatus, "Tor is not running");
  EXPECT_TRUE(endpoint.proxyUser.empty());
  EXPECT_TRUE(endpoint.proxyPassword.empty());
}

TEST(TorPortsProbe, TorBrowserPortIsUsedWhenItIsTheOnlyOne) {
  if (!torPortsFree()) GTEST_SKIP() << "a Tor SOCKS port is open on this machine";
  PortListener torBrowser(9150);
  ASSERT_TRUE(torBrowser.ok);
  RelayEndpoint endpoint;
  endpoint.torReady = false;
  EXPECT_TRUE(probeTor(endpoint));
  EXPECT_TRUE(endpoint.torReady);
  EXPECT_EQ(endpoint.proxy, "127.0.0.1:9150");
  EXPECT_EQ(endpoint.torStatus, "Tor Browser 127.0.0.1:9150 (Tor resolves the relay name)");
}

TEST(TorPortsProbe, SystemTorComesFirst) {
  if (!torPortsFree()) GTEST_SKIP() << "a Tor SOCKS port is open on this machine";
  PortListener tor(9050);
  PortListener torBrowser(9150);
  ASSERT_TRUE(tor.ok && torBrowser.ok);
  RelayEndpoint endpoint;
  endpoint.torReady = false;
  EXPECT_TRUE(probeTor(endpoint));
  EXPECT_EQ(endpoint.proxy, "127.0.0.1:9050");
  EXPECT_EQ(endpoint.torStatus, "Tor 127.0.0.1:9050 (Tor resolves the relay name)");
}

}  // namespace
}  // namespace halyx
