// fake_clock.cpp: the test clock.
#include "support/fake_clock.h"

#include <stdexcept>

namespace halyx::test {
namespace {

constexpr auto kRealPatience = std::chrono::seconds(20);

}  // namespace

Clock::TimePoint FakeClock::now() {
  std::lock_guard guard(mutex_);
  return now_;
}

void FakeClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                          TimePoint deadline, const std::function<bool()>& ready) {
  {
    std::lock_guard guard(mutex_);
    ++waits_;
    waiting_ = true;
    deadline_ = deadline;
  }
  changed_.notify_all();
  // Short real waits on the caller's condition variable: a notify still ends the wait at once,
  // and a moved clock is seen within a millisecond.
  while (!ready() && now() < deadline) wake.wait_for(lock, std::chrono::milliseconds(1));
  std::lock_guard guard(mutex_);
  waiting_ = false;
}

void FakeClock::advance(std::chrono::milliseconds step) {
  std::unique_lock guard(mutex_);
  if (!changed_.wait_for(guard, kRealPatience, [this] { return waiting_; })) {
    throw std::runtime_error("nobody waits on the fake clock");
  }
  now_ += step;
  if (deadline_ > now_) return;
  const auto target = waits_ + 1;
  if (!changed_.wait_for(guard, kRealPatience, [&] { return waits_ >= target && waiting_; })) {
    throw std::runtime_error("the waiter did not come back to the fake clock");
  }
}

}  // namespace halyx::test
