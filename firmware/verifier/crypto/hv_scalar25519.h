/* hv_scalar25519.h: arithmetic modulo the order L = 2^252 + 27742317777372353535851937790883648493
 * of the Ed25519 base point, on 32-byte little-endian scalars, in time independent of the
 * values. */
#ifndef HV_SCALAR25519_H
#define HV_SCALAR25519_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* out = in mod L, for a 64-byte little-endian number (a SHA-512 digest). */
void hv_sc_reduce(uint8_t out[32], const uint8_t in[64]);

/* out = (a * b + c) mod L, for any 32-byte a, b and c. */
void hv_sc_muladd(uint8_t out[32], const uint8_t a[32], const uint8_t b[32], const uint8_t c[32]);

#ifdef __cplusplus
}
#endif

#endif
