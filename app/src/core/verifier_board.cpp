// verifier_board.cpp: what the Core asks of the verification board: whether it answers for an
// account's ids, the shared secret that opens a board-protected halyx key, and signatures over
// digests. This build has no device layer that reaches a board, so every board counts as absent:
// a halyx file that demands a board cannot be unlocked here, and nothing this build writes
// demands one.
#include <stdexcept>

#include "core/core.h"

namespace halyx {

bool Core::boardAnswers(const VerifierRecord& /*record*/) { return false; }

SecretBytes Core::boardSharedSecret(const VerifierRecord& /*record*/, ByteView /*ephemeralPublicKey*/) {
  throw std::runtime_error("insert verification device");
}

Bytes Core::boardSignDigest(ByteView /*digest*/) { throw std::runtime_error("insert verification device"); }

}  // namespace halyx
