// clock.h: the monotonic time the Worker's loop runs on. Tests pass a fake clock to drive the
// loop's timing without real sleeps.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace halyx {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint now() = 0;

  // Blocks on `wake` (whose mutex `lock` holds) until `ready()` is true or `deadline` has passed.
  virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                         TimePoint deadline, const std::function<bool()>& ready) = 0;
};

// The real monotonic clock; each wait lasts the remaining time in whole milliseconds (a fraction
// counts as a full one), at most one day.
Clock& steadyClock();

}  // namespace halyx
