// The Tor launcher with a stand-in tor executable. These suites use the fixed port 9050, so they
// are named TorPorts* and never run beside each other.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "core/http/tor.h"
#include "platform/net.h"
#include "support/file_text.h"
#include "support/net.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace halyx {
namespace {

void installExecutable(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::create_directories(to.parent_path());
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(to, std::filesystem::perms::owner_all);
}

// A search that finds nothing but what the test puts under its own folder.
struct IsolatedSearch {
  test::TempDir dir;
  TorSearch search{dir.path() / "data", dir.path() / "bin", "", "", dir.path() / "home"};
  std::filesystem::path bundledTor = dir.path() / "data" / "HalyxDM" / "tor-bundle" / "tor" / "tor";

  ~IsolatedSearch() { test::stopDetachedProcess(search.launchedPid); }
};

class TorPortsLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (probeLocalPort(9050) || probeLocalPort(9150)) {
      GTEST_SKIP() << "a Tor SOCKS port is already open on this machine";
    }
  }
};

TEST_F(TorPortsLaunch, StartsTheBundledTorOnceWithItsTorrc) {
  IsolatedSearch isolated;
  installExecutable(FAKE_TOR_EXECUTABLE, isolated.bundledTor);
  const auto bundle = isolated.bundledTor.parent_path().parent_path();
  std::filesystem::create_directories(bundle / "data");
  std::ofstream(bundle / "data" / "geoip") << "geo";
  std::ofstream(bundle / "data" / "geoip6") << "geo6";
  const auto area = isolated.search.dataRoot / "HalyxDM" / "tor-data";
  std::filesystem::create_directories(area);
  std::ofstream(area / "torrc") << "left over from an earlier run, longer than the new one\n";

  RelayEndpoint endpoint;
  endpoint.torReady = false;
  ASSERT_TRUE(ensureTor(endpoint, isolated.search));

  EXPECT_EQ(endpoint.proxy, "127.0.0.1:9050");
  EXPECT_EQ(endpoint.torStatus, "Tor 127.0.0.1:9050 (Tor resolves the relay name)");
  EXPECT_EQ(test::readFileText(area / "torrc"),
            "SocksPort 127.0.0.1:9050\n"
            "DataDirectory " + (area / "data").string() + "\n"
            "GeoIPFile " + (bundle / "data" / "geoip").string() + "\n"
            "GeoIPv6File " + (bundle / "data" / "geoip6").string() + "\n"
            "SafeLogging 1\n");
  struct stat info{};
  ASSERT_EQ(stat((area / "data").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  const auto record = test::readFileText(isolated.bundledTor.parent_path() / "fake-tor.txt");
  EXPECT_NE(record.find("pid " + std::to_string(isolated.search.launchedPid) + "\n"),
            std::string::npos) << record;
  EXPECT_NE(record.find("args -f " + (area / "torrc").string() + "\n"), std::string::npos) << record;
  EXPECT_NE(record.find("cwd " + isolated.bundledTor.parent_path().string() + "\n"),
            std::string::npos) << record;
  EXPECT_NE(record.find("libraries " + isolated.bundledTor.parent_path().string()),
            std::string::npos) << record;
  EXPECT_NE(record.find("stdin not a tty"), std::string::npos) << record;

  // Tor dies; the next endpoint finds no port and does not start Tor a second time.
  std::filesystem::remove(isolated.bundledTor.parent_path() / "fake-tor.txt");
  test::stopDetachedProcess(isolated.search.launchedPid);
  RelayEndpoint later;
  later.torReady = false;
  EXPECT_FALSE(ensureTor(later, isolated.search));
  EXPECT_EQ(later.torStatus, "Tor is not running");
  EXPECT_FALSE(std::filesystem::exists(isolated.bundledTor.parent_path() / "fake-tor.txt"));
}

TEST_F(TorPortsLaunch, GeoIpLinesAreLeftOutWhenTheFilesAreMissing) {
  IsolatedSearch isolated;
  installExecutable(FAKE_TOR_EXECUTABLE, isolated.bundledTor);
  ASSERT_TRUE(launchTor(isolated.search));
  const auto area = isolated.search.dataRoot / "HalyxDM" / "tor-data";
  EXPECT_EQ(test::readFileText(area / "torrc"), "SocksPort 127.0.0.1:9050\nDataDirectory " +
                                          (area / "data").string() + "\nSafeLogging 1\n");
}

TEST_F(TorPortsLaunch, NoExecutableMeansOneAttemptThenTorIsNotRunning) {
  IsolatedSearch isolated;
  RelayEndpoint endpoint;
  endpoint.torReady = false;
  EXPECT_FALSE(ensureTor(endpoint, isolated.search));
  EXPECT_TRUE(isolated.search.launchAttempted);
  EXPECT_FALSE(endpoint.torReady);
  EXPECT_EQ(endpoint.proxy, "127.0.0.1:9050");
  EXPECT_EQ(endpoint.torStatus, "Tor is not running");

  // An executable that appears later is not tried in this run.
  installExecutable(FAKE_TOR_EXECUTABLE, isolated.bundledTor);
  EXPECT_FALSE(ensureTor(endpoint, isolated.search));
  EXPECT_EQ(isolated.search.launchedPid, -1);
}

TEST_F(TorPortsLaunch, TorBrowserPortIsUsedWithoutStartingTor) {
  IsolatedSearch isolated;
  installExecutable(FAKE_TOR_EXECUTABLE, isolated.bundledTor);
  test::LoopbackListener browserTor(9150);
  ASSERT_TRUE(browserTor.ok());

  RelayEndpoint endpoint;
  endpoint.torReady = false;
  EXPECT_TRUE(ensureTor(endpoint, isolated.search));
  browserTor.close();
  EXPECT_EQ(endpoint.proxy, "127.0.0.1:9150");
  EXPECT_EQ(endpoint.torStatus, "Tor Browser 127.0.0.1:9150 (Tor resolves the relay name)");
  EXPECT_FALSE(isolated.search.launchAttempted);
  EXPECT_EQ(isolated.search.launchedPid, -1);
}

TEST_F(TorPortsLaunch, ConfiguredSocksAddressIsTheOnlyOneTried) {
  IsolatedSearch isolated;
  installExecutable(FAKE_TOR_EXECUTABLE, isolated.bundledTor);
  test::LoopbackListener proxy;
  ASSERT_TRUE(proxy.ok());
  const std::string open = proxy.address();

  RelayEndpoint endpoint;
  endpoint.torReady = false;
  endpoint.torSocks = open;
  EXPECT_TRUE(ensureTor(endpoint, isolated.search));
  EXPECT_EQ(endpoint.proxy, open);
  EXPECT_EQ(endpoint.torStatus, "Tor SOCKS " + open + " (Tor resolves the relay name)");
  proxy.close();

  RelayEndpoint closed;
  closed.torReady = false;
  closed.torSocks = open;
  EXPECT_FALSE(ensureTor(closed, isolated.search));
  EXPECT_EQ(closed.proxy, open);
  EXPECT_EQ(closed.torStatus, "Tor is not running at " + open + " (HALYX_TOR_SOCKS)");
  EXPECT_FALSE(isolated.search.launchAttempted) << "a configured proxy never starts Tor";
}

TEST_F(TorPortsLaunch, DebiansTorOpensItsSocksPort) {
  if (!test::onlyLoopbackNetwork()) {
    GTEST_SKIP() << "a real tor reaches for the public Tor network, so this runs only in the "
                    "loopback-only network namespace of scripts/test";
  }
  if (!std::filesystem::exists("/usr/sbin/tor")) GTEST_SKIP() << "tor is not installed";
  IsolatedSearch isolated;
  isolated.search.systemTor = "/usr/sbin/tor";
  ASSERT_TRUE(launchTor(isolated.search));
  EXPECT_GT(isolated.search.launchedPid, 0);
  EXPECT_TRUE(probeLocalPort(9050));
  test::stopDetachedProcess(isolated.search.launchedPid);
  EXPECT_FALSE(probeLocalPort(9050)) << "the tor that was started is gone";
}

TEST(TorExecutable, CandidatesAreTriedInOrder) {
  test::TempDir dir;
  const auto root = dir.path();
  TorSearch search{root / "data", root / "bin", (root / "p1").string() + ":" + (root / "p2").string(),
                   root / "sbin" / "tor", root / "home"};
  const std::filesystem::path candidates[] = {
      root / "data" / "HalyxDM" / "tor-bundle" / "tor" / "tor",
      root / "bin" / "tor" / "tor",
      root / "p1" / "tor",
      root / "p2" / "tor",
      root / "sbin" / "tor",
      root / "home" / "tor-browser" / "Browser" / "TorBrowser" / "Tor" / "tor",
  };
  EXPECT_TRUE(findTorExecutable(search).empty());
  // Installed from the last candidate to the first: each new one wins over those before.
  for (int i = std::size(candidates) - 1; i >= 0; --i) {
    installExecutable(FAKE_TOR_EXECUTABLE, candidates[i]);
    EXPECT_EQ(findTorExecutable(search), candidates[i]) << i;
  }
  // A file that cannot be executed is skipped.
  std::filesystem::permissions(candidates[0], std::filesystem::perms::owner_read);
  EXPECT_EQ(findTorExecutable(search), candidates[1]);
}

}  // namespace
}  // namespace halyx
