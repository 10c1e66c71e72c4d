// tor.h: finding the Tor SOCKS proxy through which every relay and mail store exchange travels.
// There is no direct connection to a remote host: callers refuse to send without one.
#pragma once

#include "core/config.h"

namespace halyx {

// Looks for a Tor SOCKS port on 127.0.0.1:9050, then 127.0.0.1:9150 (Tor Browser), and records
// the first that answers in the endpoint's proxy, torReady and torStatus; never starts anything.
// An endpoint that is already ready is returned as it is.
bool probeTor(RelayEndpoint& endpoint);

// Makes sure the endpoint has a working Tor SOCKS port. This build does not start Tor itself,
// so it finds a running one the way probeTor does and otherwise reports "Tor is not running".
bool ensureTor(RelayEndpoint& endpoint);

}  // namespace halyx
