// thrown.cpp: catching an action's exception text for tests.
#include "support/thrown.h"

#include <exception>

namespace halyx::test {

std::string thrownMessage(const std::function<void()>& action) {
  try {
    action();
    return "";
  } catch (const std::exception& error) {
    return error.what();
  }
}

}  // namespace halyx::test
