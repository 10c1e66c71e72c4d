// net.h: local network checks.
#pragma once

#include <chrono>
#include <cstdint>

namespace halyx {

// Whether a TCP connection to 127.0.0.1:port is accepted within `timeout`.
bool probeLocalPort(std::uint16_t port,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(400));

}  // namespace halyx
