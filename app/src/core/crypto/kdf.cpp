// kdf.cpp: HKDF-SHA-256 built on libsodium's HMAC-SHA-256 (the library has no HKDF), and Argon2id.
#include "core/crypto/kdf.h"

#include <sodium.h>

#include <algorithm>

#include "core/crypto/error.h"
#include "core/crypto/non_null.h"

namespace halyx {
namespace {

constexpr std::size_t kHashSize = crypto_auth_hmacsha256_BYTES;

// Wipes an HMAC state on every way out of the scope that uses it.
struct HmacState {
  crypto_auth_hmacsha256_state state;
  ~HmacState() { secureWipe(&state, sizeof state); }
};

}  // namespace

SecretBytes hkdfSha256Extract(ByteView salt, ByteView ikm) {
  SecretBytes prk(kHashSize);
  HmacState hmac;
  crypto_auth_hmacsha256_init(&hmac.state, nonNullData(salt), salt.size());
  crypto_auth_hmacsha256_update(&hmac.state, ikm.data(), ikm.size());
  crypto_auth_hmacsha256_final(&hmac.state, prk.data());
  return prk;
}

SecretBytes hkdfSha256Expand(ByteView prk, ByteView info, std::size_t length) {
  if (length > kHkdfMaxLength) throw CryptoError("hkdf expand failed");
  SecretBytes out(length);
  SecretBytes block(kHashSize);
  std::size_t done = 0;
  for (std::uint8_t counter = 1; done < length; ++counter) {
    // T(i) = HMAC(PRK, T(i-1) | info | i), with T(0) empty.
    HmacState hmac;
    crypto_auth_hmacsha256_init(&hmac.state, nonNullData(prk), prk.size());
    if (counter > 1) crypto_auth_hmacsha256_update(&hmac.state, block.data(), block.size());
    crypto_auth_hmacsha256_update(&hmac.state, info.data(), info.size());
    crypto_auth_hmacsha256_update(&hmac.state, &counter, 1);
    crypto_auth_hmacsha256_final(&hmac.state, block.data());
    const std::size_t take = std::min(kHashSize, length - done);
    std::copy_n(block.begin(), take, out.begin() + static_cast<std::ptrdiff_t>(done));
    done += take;
  }
  return out;
}

SecretBytes hkdfSha256(ByteView salt, ByteView ikm, ByteView info, std::size_t length) {
  if (length > kHkdfMaxLength) throw CryptoError("hkdf expand failed");
  return hkdfSha256Expand(hkdfSha256Extract(salt, ikm), info, length);
}

SecretBytes argon2id(ByteView password, ByteView salt, std::uint64_t opsLimit, std::size_t memLimit) {
  if (salt.size() != kArgon2SaltSize) throw CryptoError("argon2id: bad salt size");
  SecretBytes out(kArgon2OutputSize);
  // libsodium checks the limits itself and fails the same way as for a failed allocation.
  const int result = crypto_pwhash(out.data(), out.size(), reinterpret_cast<const char*>(nonNullData(password)),
                                   password.size(), salt.data(), opsLimit, memLimit,
                                   crypto_pwhash_ALG_ARGON2ID13);
  if (result != 0) throw CryptoError("argon2id: out of memory");
  return out;
}

}  // namespace halyx
