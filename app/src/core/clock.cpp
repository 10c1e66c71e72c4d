// clock.cpp: the real monotonic clock.
#include "core/clock.h"

#include <algorithm>

namespace halyx {
namespace {

class SteadyClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }

  void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                 TimePoint deadline, const std::function<bool()>& ready) override {
    using std::chrono::milliseconds;
    // The predicate is tested before every wait, so one already true returns at once, and a
    // spurious wake loops back to the test.
    while (!ready()) {
      const auto remaining = deadline - now();
      if (remaining <= remaining.zero()) return;
      // Rounding up makes 1.2 ms left wait 2 ms rather than 1. Deadlines beyond a day wait in
      // 24-hour pieces.
      const auto wait = std::min<milliseconds>(std::chrono::ceil<milliseconds>(remaining),
                                               std::chrono::hours(24));
      wake.wait_for(lock, wait);
    }
  }
};

}  // namespace

Clock& steadyClock() {
  // A function-local static is built once, on the first call, and every caller shares it.
  static SteadyClock clock;
  return clock;
}

}  // namespace halyx
