// onboarding.h: the jobs the sign-up and unlock screens post. They run on the Worker thread and
// wipe the secrets they were handed whether they succeed or fail.
#pragma once

#include <string>

#include "core/core.h"
#include "core/crypto/secret.h"

namespace halyx {

struct SignUpRequest {
  std::string username;
  SecretBytes pin;
  std::string email;
  bool useBoard = false;
};

// The "Creating account" job: with `useBoard`, the flashed board's record (preparedBoardRecord and
// its errors); createAccount with this computer's device name and that board, then acceptTerms,
// then, without a board, bindEmail with the address when there is one. Returns the text for the
// onboarding message (empty when nothing was bound). Wipes request.pin and request.email before
// returning, also on failure; a failed binding leaves the account made, its e-mail step open.
std::string createAccountJob(Core& core, SignUpRequest& request);

// The "Unlocking" job: the presence gate when the file asks for one (never available on this
// desktop, so such a file stays locked with "Windows Hello verification failed"), then
// Core::unlock. Wipes `pin` before returning, also on failure.
void unlockJob(Core& core, const std::string& username, SecretBytes& pin, bool fileHasHello);

}  // namespace halyx
