// hash.cpp: SHA-2 and HMAC through libsodium.
#include "core/crypto/hash.h"

#include <sodium.h>

#include "core/crypto/non_null.h"

namespace halyx {

Bytes sha256(ByteView data) {
  Bytes out(kSha256Size);
  // The digest does not depend on the input length: any input, including empty, yields 32 bytes.
  crypto_hash_sha256(out.data(), data.data(), data.size());
  return out;
}

Bytes sha512(ByteView data) {
  Bytes out(kSha512Size);
  crypto_hash_sha512(out.data(), data.data(), data.size());
  return out;
}

namespace {

// Writes exactly crypto_auth_hmacsha256_BYTES (32) bytes to `out`; each caller sizes its buffer to
// that.
void hmacInto(std::uint8_t* out, ByteView key, ByteView message) {
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, nonNullData(key), key.size());
  crypto_auth_hmacsha256_update(&state, message.data(), message.size());
  crypto_auth_hmacsha256_final(&state, out);
  // The state holds pads derived from the key, so it is wiped before the stack frame is reused.
  secureWipe(&state, sizeof state);
}

}  // namespace

Bytes hmacSha256(ByteView key, ByteView message) {
  Bytes out(crypto_auth_hmacsha256_BYTES);
  hmacInto(out.data(), key, message);
  return out;
}

// Identical tag to hmacSha256, but written straight into SecretBytes so no plain copy of the key
// material exists.
SecretBytes hmacSha256Secret(ByteView key, ByteView message) {
  SecretBytes out(crypto_auth_hmacsha256_BYTES);
  hmacInto(out.data(), key, message);
  return out;
}

}  // namespace halyx
