// holding_forwarder.h: a TCP forwarder in front of a service that can hold back the answer to a
// large request: the service receives the request and acts on it, but the client never hears
// back. End-to-end tests use it to kill a client at the moment its call took effect on the
// service and before the client could learn so.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halyx::test {

class HoldingForwarder {
 public:
  // Listens on a free port of `host` (an IPv4 literal); connections go to `host`:targetPort,
  // which can be set after the forwarder exists (the service is told the forwarder's port first).
  explicit HoldingForwarder(std::string host);
  ~HoldingForwarder();
  HoldingForwarder(const HoldingForwarder&) = delete;
  HoldingForwarder& operator=(const HoldingForwarder&) = delete;

  std::uint16_t port() const { return port_; }
  std::string authority() const { return host_ + ":" + std::to_string(port_); }
  void setTargetPort(std::uint16_t port) { targetPort_ = port; }

  // From now on, an answer that follows at least `requestBytes` sent by the client since the
  // service last spoke on that connection is swallowed, as is everything after it there.
  void holdAnswersAfter(std::size_t requestBytes);
  // Forwards everything again on new connections; held connections stay silent.
  void holdNothing() { holdAfter_ = 0; }
  // True once an answer was held, false when none was within `timeout`.
  bool waitForHeldAnswer(std::chrono::milliseconds timeout);

 private:
  void accept();
  void pipe(int client);

  std::string host_;
  std::uint16_t port_ = 0;
  std::atomic<std::uint16_t> targetPort_{0};
  std::atomic<std::size_t> holdAfter_{0};
  std::atomic<bool> stopping_{false};
  int listener_ = -1;
  std::mutex mutex_;  // guards held_ and connections_
  std::condition_variable heldChanged_;
  bool held_ = false;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace halyx::test
