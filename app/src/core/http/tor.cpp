// tor.cpp: the Tor SOCKS proxy search and the Tor launcher.
#include "core/http/tor.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/net.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/profile_folder.h"

namespace halyx {
namespace {

constexpr const char* kResolvesName = " (Tor resolves the relay name)";

struct TorPort {
  std::uint16_t port;
  const char* name;
};

// A system Tor first, then Tor Browser's own proxy.
constexpr TorPort kTorPorts[] = {{9050, "Tor"}, {9150, "Tor Browser"}};

// Checked before launching, so an existing Tor or Tor Browser is used instead of starting a second
// one.
bool anyTorPortOpen() {
  for (const auto& torPort : kTorPorts) {
    if (probeLocalPort(torPort.port)) return true;
  }
  return false;
}

// Each path that picks a proxy clears the account first, so credentials meant for an earlier proxy
// are not sent to a new one.
void clearProxyAccount(RelayEndpoint& endpoint) {
  endpoint.proxyUser.clear();
  endpoint.proxyPassword.clear();
}

// A configured SOCKS address is the only one tried.
bool useConfiguredSocks(RelayEndpoint& endpoint) {
  clearProxyAccount(endpoint);
  endpoint.proxy = endpoint.torSocks;
  // torReady reflects only this probe; nothing falls back to the default ports when the configured
  // address is down.
  endpoint.torReady = probeTcpAddress(endpoint.torSocks);
  endpoint.torStatus = endpoint.torReady
                           ? "Tor SOCKS " + endpoint.torSocks + kResolvesName
                           : "Tor is not running at " + endpoint.torSocks + " (HALYX_TOR_SOCKS)";
  return endpoint.torReady;
}

bool useOpenTorPort(RelayEndpoint& endpoint) {
  clearProxyAccount(endpoint);
  for (const auto& [port, name] : kTorPorts) {
    if (!probeLocalPort(port)) continue;
    endpoint.proxy = "127.0.0.1:" + std::to_string(port);
    endpoint.torReady = true;
    endpoint.torStatus = std::string(name) + " " + endpoint.proxy + kResolvesName;
    return true;
  }
  // On failure the proxy still names the default port, so callers must check torReady or the
  // return value, not a non-empty proxy.
  endpoint.proxy = "127.0.0.1:9050";
  endpoint.torReady = false;
  endpoint.torStatus = "Tor is not running";
  return false;
}

bool findTor(RelayEndpoint& endpoint, TorSearch* launcher) {
  // A ready endpoint is not probed again here.
  if (endpoint.torReady && !endpoint.proxy.empty()) return true;
  if (!endpoint.torSocks.empty()) return useConfiguredSocks(endpoint);
  // launchAttempted is set before launching, so a failed or slow start is not retried this run.
  // probeTor passes no launcher and never reaches this point.
  if (launcher && !launcher->launchAttempted && !anyTorPortOpen()) {
    launcher->launchAttempted = true;
    launchTor(*launcher);
  }
  return useOpenTorPort(endpoint);
}

bool isExecutable(const std::filesystem::path& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_regular_file(path, error) &&
         access(path.c_str(), X_OK) == 0;
}

std::vector<std::filesystem::path> onPath(const std::string& pathVariable) {
  std::vector<std::filesystem::path> out;
  std::stringstream dirs(pathVariable);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // Empty PATH entries are skipped rather than taken as the current folder.
    if (!dir.empty()) out.push_back(std::filesystem::path(dir) / "tor");
  }
  return out;
}

std::vector<std::filesystem::path> torCandidates(const TorSearch& search) {
  std::vector<std::filesystem::path> out;
  if (!search.dataRoot.empty()) out.push_back(search.dataRoot / "HalyxDM" / "tor-bundle" / "tor" / "tor");
  if (!search.exeDir.empty()) out.push_back(search.exeDir / "tor" / "tor");
  const auto path = onPath(search.pathVariable);
  out.insert(out.end(), path.begin(), path.end());
  out.push_back(search.systemTor);
  if (!search.home.empty()) {
    out.push_back(search.home / "tor-browser" / "Browser" / "TorBrowser" / "Tor" / "tor");
    out.push_back(search.home / ".local" / "share" / "torbrowser" / "tbb" / "x86_64" /
                  "tor-browser" / "Browser" / "TorBrowser" / "Tor" / "tor");
  }
  return out;
}

std::string torrcText(const std::filesystem::path& dataDir, const std::filesystem::path& exe) {
  // The geoip files are looked for in a "data" folder next to the executable's folder, so
  // /opt/x/tor/tor gives /opt/x/data. Each line is written only when its file exists.
  const auto geoDir = exe.parent_path().parent_path() / "data";
  std::string text = "SocksPort 127.0.0.1:9050\n";
  text += "DataDirectory " + dataDir.string() + "\n";
  if (std::filesystem::exists(geoDir / "geoip")) text += "GeoIPFile " + (geoDir / "geoip").string() + "\n";
  if (std::filesystem::exists(geoDir / "geoip6")) {
    text += "GeoIPv6File " + (geoDir / "geoip6").string() + "\n";
  }
  text += "SafeLogging 1\n";
  return text;
}

bool writeTorrc(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

// A bundled tor (any but the system's) brings its libraries in its own folder.
std::vector<std::string> torEnvironment(const std::filesystem::path& exe, const TorSearch& search) {
  auto env = environmentEntries();
  const auto path = onPath(search.pathVariable);
  // A tor found on PATH or at systemTor counts as the system's and keeps the environment
  // unchanged.
  const bool system = exe == search.systemTor || std::find(path.begin(), path.end(), exe) != path.end();
  if (system) return env;
  // The tor folder goes first and existing LD_LIBRARY_PATH values follow. For example, exe /a/tor
  // with LD_LIBRARY_PATH=/x gives LD_LIBRARY_PATH=/a:/x.
  std::string libraries = "LD_LIBRARY_PATH=" + exe.parent_path().string();
  for (auto& entry : env) {
    if (!entry.starts_with("LD_LIBRARY_PATH=")) continue;
    libraries += ":" + entry.substr(16);
    // Entries are cleared in the loop and erased afterwards, so the vector is not changed while it
    // is walked. Any other empty entry is removed too.
    entry.clear();
  }
  std::erase(env, std::string());
  env.push_back(libraries);
  return env;
}

bool waitForTorPort() {
  // There are 50 tries with 200 ms sleeps plus a last probe, about ten seconds before giving up.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (probeLocalPort(9050)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return probeLocalPort(9050);
}

}  // namespace

TorSearch& processTorSearch() {
  // Built once, on the first call. Later changes to PATH or HOME are not seen, and launchAttempted
  // persists for the whole process.
  static TorSearch search{dataRoot(), executableDir(), processEnvironment("PATH"), "/usr/sbin/tor",
                          processEnvironment("HOME")};
  return search;
}

bool ensureTor(RelayEndpoint& endpoint, TorSearch& search) { return findTor(endpoint, &search); }

bool ensureTor(RelayEndpoint& endpoint) { return ensureTor(endpoint, processTorSearch()); }

bool probeTor(RelayEndpoint& endpoint) { return findTor(endpoint, nullptr); }

std::filesystem::path findTorExecutable(const TorSearch& search) {
  for (const auto& candidate : torCandidates(search)) {
    if (isExecutable(candidate)) return candidate;
  }
  return {};
}

bool launchTor(TorSearch& search) {
  const auto exe = findTorExecutable(search);
  // Without a data root there is no place for Tor's working area, so nothing is started.
  if (exe.empty() || search.dataRoot.empty()) return false;
  const auto area = search.dataRoot / "HalyxDM" / "tor-data";
  const auto dataDir = area / "data";
  try {
    createPrivateDirectories(dataDir);  // tor refuses a data folder that others can read
  } catch (const std::runtime_error&) {
    return false;
  }
  const auto torrc = area / "torrc";
  if (!writeTorrc(torrc, torrcText(dataDir, exe))) return false;
  search.launchedPid = spawnDetached({exe.string(), "-f", torrc.string()}, exe.parent_path(),
                                     torEnvironment(exe, search));
  if (search.launchedPid < 0) return false;
  return waitForTorPort();
}

}  // namespace halyx
