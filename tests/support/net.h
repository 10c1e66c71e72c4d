// net.h: network facts tests need: a free port to listen on, and whether this process is shut off
// from every network but loopback.
#pragma once

#include <cstdint>
#include <string>

namespace halyx::test {

// A TCP port of `host` (an IPv4 literal) that nothing listens on right now. Another process can
// still take it before the caller binds it, so listeners that can bind port 0 themselves should.
std::uint16_t freeTcpPort(const std::string& host = "127.0.0.1");

// True when "lo" is the only network interface of this process's network namespace, as in the
// namespace scripts/test runs the tests in. Tests that could reach the outside world skip
// themselves when this is false.
bool onlyLoopbackNetwork();

}  // namespace halyx::test
