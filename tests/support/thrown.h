// thrown.h: the message an action stops with, so tests can compare user texts in one line.
#pragma once

#include <functional>
#include <string>

namespace halyx::test {

// The what() of the exception `action` throws, or an empty text when it returns normally.
std::string thrownMessage(const std::function<void()>& action);

}  // namespace halyx::test
