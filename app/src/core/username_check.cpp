// username_check.cpp: asking a relay whether a username is still free before an account takes it.
#include <stdexcept>

#include "core/core.h"

namespace halyx {

void Core::ensureUsernameFree(RelayKind kind, const std::string& /*username*/) {
  throw std::runtime_error(relayLabel(kind) + " cannot be reached: this build has no relay transport yet");
}

}  // namespace halyx
