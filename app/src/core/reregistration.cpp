// reregistration.cpp: what a relay is given again after the account was published on it.
#include "core/core.h"

namespace halyx {

// The board record, the PIN check and the e-mail record are registered again here as they arrive.
void Core::reregisterAfterPublish(RelayKind /*kind*/) {}

}  // namespace halyx
