// fetch_messages.cpp: the Worker's unlocked poll of one relay. The device registers there first
// (after every unlock and prekey rotation); reading the mailbox joins here with messaging.
#include "core/core.h"
#include "core/relay/relay_registration.h"

namespace halyx {

void Core::fetchMessages(RelayKind kind) {
  if (!isRegistered(kind)) registerOnRelay(*this, kind);
}

}  // namespace halyx
