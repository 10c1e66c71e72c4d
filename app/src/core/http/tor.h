// tor.h: finding, and when needed starting, the Tor SOCKS proxy through which every relay and
// mail store exchange travels. There is no direct connection to a remote host: callers refuse to
// send when no Tor port works.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "core/config.h"

namespace halyx {

// Where Tor is looked for, and what this run has already tried. One per process in the program
// (processTorSearch); tests make their own.
struct TorSearch {
  std::filesystem::path dataRoot;  // holds "HalyxDM/tor-bundle" and Tor's working area
  std::filesystem::path exeDir;    // the program's folder, which may hold "tor/tor"
  std::string pathVariable;        // $PATH
  std::filesystem::path systemTor = "/usr/sbin/tor";  // where Debian installs tor, off most PATHs
  std::filesystem::path home;      // $HOME, under which Tor Browser may live
  bool launchAttempted = false;    // Tor is started at most once per run
  pid_t launchedPid = -1;          // the tor this run started; it outlives the program
};

// The search of this process, built from its environment on first use.
TorSearch& processTorSearch();

// Makes sure the endpoint has a working Tor SOCKS port and records it in proxy, torReady and
// torStatus. With the endpoint's torSocks setting only that address is tried and nothing is
// started; otherwise 127.0.0.1:9050 and then Tor Browser's 127.0.0.1:9150, starting Tor once per
// run when neither answers. An endpoint that is already ready is returned at once.
bool ensureTor(RelayEndpoint& endpoint, TorSearch& search);
bool ensureTor(RelayEndpoint& endpoint);

// Like ensureTor, but never starts anything.
bool probeTor(RelayEndpoint& endpoint);

// The first Tor executable of: the bundle under the data root, "tor/tor" beside the program, tor
// on PATH, the system's tor, Tor Browser's tor under the home folder. Empty when there is none.
std::filesystem::path findTorExecutable(const TorSearch& search);

// Writes the torrc of the Tor area and starts tor detached from this program; true when port
// 9050 answers within about ten seconds.
bool launchTor(TorSearch& search);

}  // namespace halyx
