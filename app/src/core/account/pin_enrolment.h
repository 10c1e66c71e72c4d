// pin_enrolment.h: storing the account's PIN check and its verification board's public record on
// a relay, each signed with this device's key, so that the relay can later check a PIN (and the
// board's signature) from any computer.
#pragma once

#include "core/core.h"

namespace halyx {

// Stores the PIN check on the relay of `kind`; does nothing for an account without one. A relay
// that already holds it is fine; any other failure becomes a "warn" alert (saved), never an error.
void publishPinCheck(Core& core, RelayKind kind);

// Stores the board's record on the relay of `kind`; does nothing for an account without a board.
// A relay that already holds it is fine; any other failure throws "<label> verifier: <reason>".
void publishVerifier(Core& core, RelayKind kind);

}  // namespace halyx
