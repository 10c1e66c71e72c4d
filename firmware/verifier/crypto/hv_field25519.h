/* hv_field25519.h: arithmetic modulo p = 2^255 - 19 for X25519 and Ed25519.
 * An element is ten unsigned limbs of alternately 26 and 25 bits (limb i weighs 2^ceil(25.5 i)),
 * so every product fits the 32x32->64 multiply of a 32-bit core. Every function runs in time
 * independent of the values: no branch and no table index depends on an element. */
#ifndef HV_FIELD25519_H
#define HV_FIELD25519_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Limbs after any operation here stay below 2^26 + 2^17, the bound hv_fe_mul relies on. */
typedef struct {
  uint32_t v[10];
} hv_fe;

void hv_fe_zero(hv_fe *h);
void hv_fe_one(hv_fe *h);
void hv_fe_copy(hv_fe *h, const hv_fe *f);
/* Reads 32 little-endian bytes, ignoring the top bit (as both curves' encodings do). */
void hv_fe_from_bytes(hv_fe *h, const uint8_t s[32]);
/* Writes the canonical (fully reduced) 32-byte little-endian encoding. */
void hv_fe_to_bytes(uint8_t s[32], const hv_fe *f);
void hv_fe_add(hv_fe *h, const hv_fe *f, const hv_fe *g);
void hv_fe_sub(hv_fe *h, const hv_fe *f, const hv_fe *g);
void hv_fe_mul(hv_fe *h, const hv_fe *f, const hv_fe *g);
void hv_fe_square(hv_fe *h, const hv_fe *f);
/* h = f * n for a small constant n (below 2^20). */
void hv_fe_mul_small(hv_fe *h, const hv_fe *f, uint32_t n);
/* h = 1/f (and 0 for f = 0), by Fermat: f^(p-2). */
void hv_fe_invert(hv_fe *h, const hv_fe *f);
/* Swaps f and g when swap is 1, leaves them when it is 0. */
void hv_fe_cswap(hv_fe *f, hv_fe *g, uint32_t swap);
/* Sets h to f when move is 1, leaves it when it is 0. */
void hv_fe_cmov(hv_fe *h, const hv_fe *f, uint32_t move);

#ifdef __cplusplus
}
#endif

#endif
