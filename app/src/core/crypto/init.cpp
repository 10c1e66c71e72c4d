// init.cpp: the crypto library's one-time start.
#include "core/crypto/init.h"

#include <sodium.h>

#include "core/crypto/error.h"

namespace halyx {

void initCrypto() {
  if (sodium_init() < 0) throw CryptoError("libsodium init failed");
}

}  // namespace halyx
