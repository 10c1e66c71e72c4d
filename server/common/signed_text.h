// signed_text.h: checking an Ed25519 signature that a request body carries in base64.
#pragma once

#include <string>

#include "core/crypto/secret.h"

namespace halyx {

// True only when `signature` is base64 of a valid Ed25519 signature of `message` by `key`;
// false for text that is not base64, and for keys or signatures of the wrong size.
bool verifyBase64Signature(ByteView key, ByteView message, const std::string& signature);

}  // namespace halyx
