// tor.cpp: the Tor SOCKS proxy search.
#include "core/tor.h"

#include <cstdint>
#include <string>

#include "platform/net.h"

namespace halyx {
namespace {

struct TorPort {
  std::uint16_t port;
  const char* name;
};

// A system Tor first, then Tor Browser's own proxy.
constexpr TorPort kTorPorts[] = {{9050, "Tor"}, {9150, "Tor Browser"}};

}  // namespace

bool probeTor(RelayEndpoint& endpoint) {
  // An endpoint already marked ready with a proxy set is returned untouched, so a found port is
  // not probed again on later calls.
  if (endpoint.torReady && !endpoint.proxy.empty()) return true;
  // A proxy found here is recorded without SOCKS credentials, so any earlier ones are dropped
  // first.
  endpoint.proxyUser.clear();
  endpoint.proxyPassword.clear();
  for (const auto& [port, name] : kTorPorts) {
    if (!probeLocalPort(port)) continue;
    endpoint.proxy = "127.0.0.1:" + std::to_string(port);
    endpoint.torReady = true;
    endpoint.torStatus = std::string(name) + " " + endpoint.proxy + " (Tor resolves the relay name)";
    return true;
  }
  // With neither port answering, the system Tor address is still written but torReady stays false.
  endpoint.proxy = "127.0.0.1:9050";
  endpoint.torReady = false;
  endpoint.torStatus = "Tor is not running";
  return false;
}

// Nothing is started, so this is exactly a probe.
bool ensureTor(RelayEndpoint& endpoint) { return probeTor(endpoint); }

}  // namespace halyx
