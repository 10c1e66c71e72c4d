// init.h: the crypto library's one-time start. Runs on the start-up path before any other thread.
#pragma once

namespace halyx {

// Starts libsodium; throws CryptoError "libsodium init failed" when it cannot. Safe to call again.
void initCrypto();

}  // namespace halyx
