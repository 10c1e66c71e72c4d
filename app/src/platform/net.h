// net.h: local network checks.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace halyx {

// Whether a TCP connection to 127.0.0.1:port is accepted within `timeout`.
bool probeLocalPort(std::uint16_t port,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(400));

// Whether a TCP connection to "host:port" is accepted within `timeout`. The host is an IPv4
// literal, a bracketed IPv6 literal or "localhost"; anything else is not reachable.
bool probeTcpAddress(const std::string& hostPort,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(400));

}  // namespace halyx
