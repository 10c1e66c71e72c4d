// fake_clock.h: a Clock whose time moves only when the test says so. advance() returns once the
// thread waiting on the clock has done whatever the new time triggers and waits again, so tests
// of the Worker's timing are deterministic and take no real waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/clock.h"

namespace halyx::test {

class FakeClock final : public Clock {
 public:
  TimePoint now() override;
  void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                 TimePoint deadline, const std::function<bool()>& ready) override;

  // Waits for a thread to wait on the clock, moves time forward by `step` and, when that passes
  // the waiter's deadline, waits until it waits again. Throws when the waiter does not come back
  // within a few real seconds.
  void advance(std::chrono::milliseconds step);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  TimePoint now_{std::chrono::hours(1000)};
  unsigned long waits_ = 0;  // how many waits have begun
  bool waiting_ = false;
  TimePoint deadline_{};
};

}  // namespace halyx::test
