// file_modes.h: running a step with file modes in force even for root, whose capabilities
// otherwise let it read and write any folder. Tests use it to make a folder that can be written
// but not opened, the way an ordinary user meets one.
#pragma once

#include <functional>

namespace halyx::test {

// Runs `action` on a thread of its own whose effective capabilities lack the two that override
// file modes (only that thread loses them); the action's exception is thrown again here.
void withFileModesEnforced(const std::function<void()>& action);

}  // namespace halyx::test
