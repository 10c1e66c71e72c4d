// reregistration.cpp: what a relay is given again after the account was published on it.
#include "core/account/pin_enrolment.h"
#include "core/core.h"
#include "core/crypto/secret.h"

namespace halyx {

// The board record first (its failure stops the publication step), then the PIN check and the
// e-mail record (their failures are only warnings).
void Core::reregisterAfterPublish(RelayKind kind) {
  publishVerifier(*this, kind);
  publishPinCheck(*this, kind);
  wipeString(publishedEmailToken_);
  publishedEmailToken_ = registerEmailId(kind);
}

}  // namespace halyx
