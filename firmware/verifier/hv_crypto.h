/* hv_crypto.h: the public-key operations the verifier firmware needs, Ed25519 signatures and
 * X25519 key agreement, behind one small C interface. The board build links a portable
 * implementation of its own; host builds may link any implementation that gives the same bytes. */
#ifndef HV_CRYPTO_H
#define HV_CRYPTO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The Ed25519 public key of a 32-byte secret seed. */
void hv_ed25519_public_key(uint8_t public_key[32], const uint8_t seed[32]);

/* The Ed25519 signature of `message` under `seed`, whose public key is `public_key`. */
void hv_ed25519_sign(uint8_t signature[64], const uint8_t *message, size_t length, const uint8_t seed[32],
                     const uint8_t public_key[32]);

/* The X25519 public key of a 32-byte secret scalar (clamped as X25519 clamps). */
void hv_x25519_public_key(uint8_t public_key[32], const uint8_t secret[32]);

/* The X25519 shared secret of `secret` and `peer`. Returns 0, or -1 (output zeroed) when the
 * result is all zero, as it is for a peer key of small order. */
int hv_x25519(uint8_t shared[32], const uint8_t secret[32], const uint8_t peer[32]);

/* Overwrites `length` bytes in a way the compiler does not remove. */
void hv_wipe(void *data, size_t length);

#ifdef __cplusplus
}
#endif

#endif
