// prekey_rotation.cpp: the Core's weekly replacement of this device's signed prekey, driven by the
// Worker's maintenance.
#include <string>

#include "core/core.h"
#include "core/messaging/signed_prekeys.h"
#include "core/state/alerts.h"

namespace halyx {

void Core::rotateSignedPrekey() { rotateSignedPrekeyAt(nowMillis()); }

void Core::rotateSignedPrekeyAt(std::int64_t now) {
  if (!isUnlocked()) return;
  if (!rotateSignedPrekeys(state_.identity.spks, now)) return;
  const SignedPrekey& newest = state_.identity.spks.front();
  state_.currentSpkId = newest.id;
  state_.currentSpkCreated = newest.created;
  resetRelayState();
  addAlert("info", "Rotated signed prekey (#" + std::to_string(newest.id) + ").");
  save();
}

}  // namespace halyx
