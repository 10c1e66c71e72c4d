// verification_signature.cpp: signatures the verification device makes for relay logins.
#include <stdexcept>

#include "core/core.h"

namespace halyx {

// This build has no device layer yet, so no verification device can answer.
Bytes Core::signWithVerificationDevice(ByteView /*digest*/) {
  throw std::runtime_error("insert verification device");
}

}  // namespace halyx
