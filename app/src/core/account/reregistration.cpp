// reregistration.cpp: what a relay is given again after the account was published on it.
#include "core/account/pin_enrolment.h"
#include "core/core.h"

namespace halyx {

// The board record first (its failure stops the publication step), then the PIN check (its
// failure is only a warning). The e-mail record joins here with the e-mail check.
void Core::reregisterAfterPublish(RelayKind kind) {
  publishVerifier(*this, kind);
  publishPinCheck(*this, kind);
}

}  // namespace halyx
