/* hv_crypto_sodium.c: the verifier's public-key operations (hv_crypto.h) on libsodium, for the
 * host emulator and the in-process tests of the command logic. The caller runs sodium_init once
 * before the first call. */
#include <sodium.h>
#include <string.h>

#include "hv_crypto.h"

void hv_ed25519_public_key(uint8_t public_key[32], const uint8_t seed[32]) {
  uint8_t secret_key[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(public_key, secret_key, seed);
  sodium_memzero(secret_key, sizeof secret_key);
}

void hv_ed25519_sign(uint8_t signature[64], const uint8_t *message, size_t length, const uint8_t seed[32],
                     const uint8_t public_key[32]) {
  uint8_t secret_key[crypto_sign_SECRETKEYBYTES];
  memcpy(secret_key, seed, 32);
  memcpy(secret_key + 32, public_key, 32);
  crypto_sign_detached(signature, NULL, message, length, secret_key);
  sodium_memzero(secret_key, sizeof secret_key);
}

void hv_x25519_public_key(uint8_t public_key[32], const uint8_t secret[32]) {
  crypto_scalarmult_base(public_key, secret);
}

int hv_x25519(uint8_t shared[32], const uint8_t secret[32], const uint8_t peer[32]) {
  if (crypto_scalarmult(shared, secret, peer) == 0) return 0;
  sodium_memzero(shared, 32);
  return -1;
}

void hv_wipe(void *data, size_t length) { sodium_memzero(data, length); }
