#include "core/http/tor.h"

#include <gtest/gtest.h>

#include "platform/net.h"
#include "support/net.h"

namespace halyx {
namespace {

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
  test::LoopbackListener torBrowser(9150);
  ASSERT_TRUE(torBrowser.ok());
  RelayEndpoint endpoint;
  endpoint.torReady = false;
  EXPECT_TRUE(probeTor(endpoint));
  EXPECT_TRUE(endpoint.torReady);
  EXPECT_EQ(endpoint.proxy, "127.0.0.1:9150");
  EXPECT_EQ(endpoint.torStatus, "Tor Browser 127.0.0.1:9150 (Tor resolves the relay name)");
}

TEST(TorPortsProbe, SystemTorComesFirst) {
  if (!torPortsFree()) GTEST_SKIP() << "a Tor SOCKS port is open on this machine";
  test::LoopbackListener tor(9050);
  test::LoopbackListener torBrowser(9150);
  ASSERT_TRUE(tor.ok() && torBrowser.ok());
  RelayEndpoint endpoint;
  endpoint.torReady = false;
  EXPECT_TRUE(probeTor(endpoint));
  EXPECT_EQ(endpoint.proxy, "127.0.0.1:9050");
  EXPECT_EQ(endpoint.torStatus, "Tor 127.0.0.1:9050 (Tor resolves the relay name)");
}

}  // namespace
}  // namespace halyx
