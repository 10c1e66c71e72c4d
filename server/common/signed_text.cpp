// signed_text.cpp: base64 signatures from request bodies.
#include "server/common/signed_text.h"

#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "core/crypto/sign.h"

namespace halyx {

bool verifyBase64Signature(ByteView key, ByteView message, const std::string& signature) {
  try {
    return ed25519Verify(key, message, base64Decode(signature));
  } catch (const CryptoError&) {
    return false;
  }
}

}  // namespace halyx
