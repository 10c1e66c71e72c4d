// hello.h: the presence check the user may ask for before the account unlocks. It guards the
// unlock screen only; the halyx key does not depend on it.
#pragma once

#include <string>

namespace halyx {

// True only when the platform's presence check confirmed the user, showing `message`. This
// desktop has no such check yet, so it always answers false and no screen offers the gate.
bool helloVerify(const std::string& message);

}  // namespace halyx
