// wakeups.h: what a long-running halyx waits for: a new Snapshot from the Worker, SIGINT or
// SIGTERM, and (for the daemon) input. One pipe carries the first two, so the program sleeps
// until something happens. Signals are caught with a handler rather than blocked, so programs
// the process starts (tor) keep their own signals.
#pragma once

#include <chrono>
#include <functional>

namespace halyx::cli {

enum class Wake { Published, Stop, Input, TimedOut };

class Wakeups {
 public:
  // Catches SIGINT and SIGTERM until it goes. Only one may exist at a time.
  Wakeups();
  ~Wakeups();
  Wakeups(const Wakeups&) = delete;
  Wakeups& operator=(const Wakeups&) = delete;

  // A listener for Session::onPublish.
  std::function<void()> publishListener();

  // Sleeps until a signal (Stop, which stays reported from then on), a publication, `input`
  // becoming readable or closed (when it is not -1), or `timeout`.
  Wake wait(int input = -1, std::chrono::milliseconds timeout = std::chrono::hours(24));

  bool stopped() const { return stopped_; }

 private:
  int pipe_[2] = {-1, -1};
  bool stopped_ = false;
};

}  // namespace halyx::cli
