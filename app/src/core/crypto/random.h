// random.h: fresh random bytes from the crypto library's generator, for keys, nonces, salts and ids.
#pragma once

#include <cstddef>
#include <string>

#include "core/crypto/secret.h"

namespace halyx {

// `count` random bytes for public values (nonces, salts, ids).
Bytes randomBytes(std::size_t count);

// `count` random bytes produced directly into wiped memory, for keys.
SecretBytes randomSecretBytes(std::size_t count);

// 2 * `count` lowercase hexadecimal characters of `count` fresh random bytes.
std::string randomHex(std::size_t count);

}  // namespace halyx
