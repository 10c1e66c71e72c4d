// random.cpp: random bytes through libsodium's generator.
#include "core/crypto/random.h"

#include <sodium.h>

#include "core/crypto/encoding.h"

namespace halyx {

// The count > 0 guard keeps libsodium from being handed an empty vector's data pointer, which may
// be null; a zero count returns an empty vector.
Bytes randomBytes(std::size_t count) {
  Bytes out(count);
  if (count > 0) randombytes_buf(out.data(), out.size());
  return out;
}

SecretBytes randomSecretBytes(std::size_t count) {
  SecretBytes out(count);
  if (count > 0) randombytes_buf(out.data(), out.size());
  return out;
}

// The random bytes are held in plain Bytes, so they are not wiped after encoding.
std::string randomHex(std::size_t count) { return hexEncode(randomBytes(count)); }

}  // namespace halyx
