// verification_signature.cpp: signatures the verification board makes for relay logins and the
// relay's PIN proof. The relay checks them against the board key the account registered.
#include "core/core.h"
#include "device/device_protocol.h"

namespace halyx {

Bytes Core::signWithVerificationDevice(ByteView digest) { return deviceSignDigest(deviceOpener_, digest); }

}  // namespace halyx
