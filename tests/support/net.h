// net.h: network facts tests need: a free port to listen on, a plain connection to a service, and
// whether this process is shut off from every network but loopback.
#pragma once

#include <cstdint>
#include <string>

namespace halyx::test {

// A TCP port of `host` (an IPv4 literal) that nothing listens on right now. Another process can
// still take it before the caller binds it, so listeners that can bind port 0 themselves should.
std::uint16_t freeTcpPort(const std::string& host = "127.0.0.1");

// A connected TCP socket (with TCP_NODELAY) to `authority`, "IPv4:port"; -1 when it cannot be
// made. The caller closes it.
int connectTcp(const std::string& authority);

// True when "lo" is the only network interface of this process's network namespace, as in the
// namespace scripts/test runs the tests in. Tests that could reach the outside world skip
// themselves when this is false.
bool onlyLoopbackNetwork();

// A TCP socket listening on 127.0.0.1 (on `port`, or on a free port when it is 0) until
// `close` or the end of the object. `ok` is false when the port could not be taken.
class LoopbackListener {
 public:
  explicit LoopbackListener(std::uint16_t port = 0);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  bool ok() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  void close();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace halyx::test
