// wait.h: waiting in tests for something another thread makes true.
#pragma once

#include <chrono>
#include <functional>

namespace halyx::test {

// Checks `condition` every millisecond until it holds (true) or `timeout` passes (false).
bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace halyx::test
