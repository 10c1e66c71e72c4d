// wait.cpp: polling waits for tests.
#include "support/wait.h"

#include <thread>

namespace halyx::test {

// The condition is checked before the deadline, so it always runs at least once and a true result
// wins even with a zero timeout.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace halyx::test
