// verifier_board.cpp: what the Core asks of the verification board to unlock: whether the board
// of an account's ids is present and signs a fresh challenge, and the shared secret that opens
// a board-protected halyx key.
#include "core/core.h"
#include "device/device_protocol.h"

namespace halyx {

bool Core::boardAnswers(const VerifierRecord& record) {
  return verifyDevicePresent(deviceOpener_, record.id1, record.id2, record.id3, record.chip, record,
                             lastDeviceCounter_);
}

SecretBytes Core::boardSharedSecret(ByteView ephemeralPublicKey) {
  return deviceSharedSecret(deviceOpener_, ephemeralPublicKey);
}

}  // namespace halyx
