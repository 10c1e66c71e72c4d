/* hv_x25519.c: X25519 key agreement, the Montgomery ladder on the u-coordinate, with a
 * conditional swap driven by each scalar bit so that every scalar takes the same steps. */
#include <string.h>

#include "hv_crypto.h"
#include "hv_field25519.h"

/* (A - 2) / 4 for Curve25519's A = 486662. */
#define A24 121665u

/* u(k * P) for the clamped scalar k and the u-coordinate `point`. */
static void ladder(uint8_t out[32], const uint8_t secret[32], const uint8_t point[32]) {
  uint8_t k[32];
  memcpy(k, secret, 32);
  k[0] &= 248;
  k[31] &= 127;
  k[31] |= 64;

  hv_fe x1, x2, z2, x3, z3, a, aa, b, bb, e, c, d, da, cb, t;
  hv_fe_from_bytes(&x1, point);
  hv_fe_one(&x2);
  hv_fe_zero(&z2);
  hv_fe_copy(&x3, &x1);
  hv_fe_one(&z3);
  uint32_t swap = 0;
  for (int bit = 254; bit >= 0; bit--) {
    uint32_t k_bit = (k[bit / 8] >> (bit % 8)) & 1;
    swap ^= k_bit;
    hv_fe_cswap(&x2, &x3, swap);
    hv_fe_cswap(&z2, &z3, swap);
    swap = k_bit;

    hv_fe_add(&a, &x2, &z2);
    hv_fe_square(&aa, &a);
    hv_fe_sub(&b, &x2, &z2);
    hv_fe_square(&bb, &b);
    hv_fe_sub(&e, &aa, &bb);
    hv_fe_add(&c, &x3, &z3);
    hv_fe_sub(&d, &x3, &z3);
    hv_fe_mul(&da, &d, &a);
    hv_fe_mul(&cb, &c, &b);
    hv_fe_add(&t, &da, &cb);
    hv_fe_square(&x3, &t);
    hv_fe_sub(&t, &da, &cb);
    hv_fe_square(&t, &t);
    hv_fe_mul(&z3, &x1, &t);
    hv_fe_mul(&x2, &aa, &bb);
    hv_fe_mul_small(&t, &e, A24);
    hv_fe_add(&t, &aa, &t);
    hv_fe_mul(&z2, &e, &t);
  }
  hv_fe_cswap(&x2, &x3, swap);
  hv_fe_cswap(&z2, &z3, swap);

  hv_fe_invert(&z2, &z2);
  hv_fe_mul(&x2, &x2, &z2);
  hv_fe_to_bytes(out, &x2);

  hv_wipe(k, sizeof k);
  hv_fe *wipe[] = {&x2, &z2, &x3, &z3, &a, &aa, &b, &bb, &e, &c, &d, &da, &cb, &t};
  for (unsigned i = 0; i < sizeof wipe / sizeof wipe[0]; i++) hv_wipe(wipe[i], sizeof(hv_fe));
}

void hv_x25519_public_key(uint8_t public_key[32], const uint8_t secret[32]) {
  static const uint8_t base_point[32] = {9};
  ladder(public_key, secret, base_point);
}

int hv_x25519(uint8_t shared[32], const uint8_t secret[32], const uint8_t peer[32]) {
  ladder(shared, secret, peer);
  uint8_t any = 0;
  for (int i = 0; i < 32; i++) any |= shared[i];
  if (any == 0) {
    hv_wipe(shared, 32);
    return -1;
  }
  return 0;
}
