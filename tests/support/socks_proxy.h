// socks_proxy.h: Debian's microsocks as the SOCKS5 stand-in for Tor in tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "support/process.h"

namespace halyx::test {

// microsocks on a free port of 127.0.0.1, stopped by its PID when this goes. It resolves host names
// with the system resolver, so tests give it IP targets only.
class SocksProxy {
 public:
  // Returns once the proxy answers a SOCKS5 greeting; throws std::runtime_error if it never does.
  SocksProxy();

  std::uint16_t port() const { return port_; }
  std::string address() const;  // "127.0.0.1:PORT"

 private:
  std::uint16_t port_ = 0;
  std::unique_ptr<SpawnedProcess> process_;
};

}  // namespace halyx::test
