// verifier_board.cpp: what the Core asks of the verification board to unlock: whether it answers
// for an account's ids, and the shared secret that opens a board-protected halyx key. This build
// has no device layer that reaches a board, so every board counts as absent: a halyx file that
// demands a board cannot be unlocked here, and nothing this build writes demands one.
#include <stdexcept>

#include "core/core.h"

namespace halyx {

bool Core::boardAnswers(const VerifierRecord& /*record*/) { return false; }

SecretBytes Core::boardSharedSecret(const VerifierRecord& /*record*/, ByteView /*ephemeralPublicKey*/) {
  throw std::runtime_error("insert verification device");
}

}  // namespace halyx
