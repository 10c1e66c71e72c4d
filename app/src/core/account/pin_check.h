// pin_check.h: the PIN check, an Argon2id value of the PIN under its own salt and label that lets
// a relay confirm, from any computer, that someone knows the account's PIN without ever seeing
// the PIN or the halyx key. It has nothing to do with the PIN layer that wraps the halyx key.
#pragma once

#include <string>

#include "core/crypto/secret.h"
#include "core/state/account_state.h"

namespace halyx {

// What a check of the PIN against the relay told the user, and the e-mail record the relay named
// for the username (empty when none).
struct PinCheckResult {
  std::string text;
  std::string emailId;
};

// The 32-byte PIN check of `pin` under the 16-byte `salt`: Argon2id of "HalyxDM:pin-check:v1",
// a line feed and the PIN, 3 passes over 256 MiB. The password text is wiped. Throws CryptoError
// "argon2id: bad salt size" for another salt size.
SecretBytes pinCheckValue(ByteView pin, ByteView salt);

// A fresh salt and the PIN check of `pin` under it, written into the identity's pin_salt and
// pin_check (both base64). On failure the identity is unchanged.
void makePinCheck(Identity& identity, ByteView pin);

}  // namespace halyx
