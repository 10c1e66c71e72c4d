/* hv_ed25519.c: Ed25519 key generation and signing. Points are kept in extended twisted
 * Edwards coordinates (X:Y:Z:T with x = X/Z, y = Y/Z, xy = T/Z) and combined only with the
 * unified addition law, which is complete on this curve, so a scalar multiplication is the same
 * 256 doublings and 256 additions for every scalar; the secret bit merely selects, by mask,
 * which result is kept. */
#include <string.h>

#include "hv_crypto.h"
#include "hv_field25519.h"
#include "hv_scalar25519.h"
#include "hv_sha512.h"

typedef struct {
  hv_fe x, y, z, t;
} point;

/* 2d, with d = -121665/121666 the curve constant. */
static const uint8_t two_d_bytes[32] = {0x59, 0xf1, 0xb2, 0x26, 0x94, 0x9b, 0xd6, 0xeb, 0x56, 0xb1, 0x83,
                                        0x82, 0x9a, 0x14, 0xe0, 0x00, 0x30, 0xd1, 0xf3, 0xee, 0xf2, 0x80,
                                        0x8e, 0x19, 0xe7, 0xfc, 0xdf, 0x56, 0xdc, 0xd9, 0x06, 0x24};

/* The base point: y = 4/5 and the even x. */
static const uint8_t base_x_bytes[32] = {0x1a, 0xd5, 0x25, 0x8f, 0x60, 0x2d, 0x56, 0xc9, 0xb2, 0xa7, 0x25,
                                         0x95, 0x60, 0xc7, 0x2c, 0x69, 0x5c, 0xdc, 0xd6, 0xfd, 0x31, 0xe2,
                                         0xa4, 0xc0, 0xfe, 0x53, 0x6e, 0xcd, 0xd3, 0x36, 0x69, 0x21};
static const uint8_t base_y_bytes[32] = {0x58, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                                         0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                                         0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66};

static void point_identity(point *p) {
  hv_fe_zero(&p->x);
  hv_fe_one(&p->y);
  hv_fe_one(&p->z);
  hv_fe_zero(&p->t);
}

static void point_base(point *p) {
  hv_fe_from_bytes(&p->x, base_x_bytes);
  hv_fe_from_bytes(&p->y, base_y_bytes);
  hv_fe_one(&p->z);
  hv_fe_mul(&p->t, &p->x, &p->y);
}

/* r = p + q (r may be p or q). Hisil, Wong, Carter and Dawson's formula for a = -1. */
static void point_add(point *r, const point *p, const point *q) {
  hv_fe a, b, c, d, e, f, g, h, t, two_d;
  hv_fe_from_bytes(&two_d, two_d_bytes);
  hv_fe_sub(&a, &p->y, &p->x);
  hv_fe_sub(&t, &q->y, &q->x);
  hv_fe_mul(&a, &a, &t);
  hv_fe_add(&b, &p->y, &p->x);
  hv_fe_add(&t, &q->y, &q->x);
  hv_fe_mul(&b, &b, &t);
  hv_fe_mul(&c, &p->t, &q->t);
  hv_fe_mul(&c, &c, &two_d);
  hv_fe_mul(&d, &p->z, &q->z);
  hv_fe_add(&d, &d, &d);
  hv_fe_sub(&e, &b, &a);
  hv_fe_sub(&f, &d, &c);
  hv_fe_add(&g, &d, &c);
  hv_fe_add(&h, &b, &a);
  hv_fe_mul(&r->x, &e, &f);
  hv_fe_mul(&r->y, &g, &h);
  hv_fe_mul(&r->t, &e, &h);
  hv_fe_mul(&r->z, &f, &g);
  hv_fe *wipe[] = {&a, &b, &c, &d, &e, &f, &g, &h, &t};
  for (unsigned i = 0; i < sizeof wipe / sizeof wipe[0]; i++) hv_wipe(wipe[i], sizeof(hv_fe));
}

static void point_cmov(point *r, const point *p, uint32_t move) {
  hv_fe_cmov(&r->x, &p->x, move);
  hv_fe_cmov(&r->y, &p->y, move);
  hv_fe_cmov(&r->z, &p->z, move);
  hv_fe_cmov(&r->t, &p->t, move);
}

/* r = scalar * base point, from the top bit down: double, add, and keep the sum only when the
 * bit is set. */
static void scalar_mult_base(point *r, const uint8_t scalar[32]) {
  point base, sum;
  point_base(&base);
  point_identity(r);
  for (int bit = 255; bit >= 0; bit--) {
    point_add(r, r, r);
    point_add(&sum, r, &base);
    point_cmov(r, &sum, (scalar[bit / 8] >> (bit % 8)) & 1);
  }
  hv_wipe(&sum, sizeof sum);
}

/* The 32-byte encoding: y, with the low bit of x in the top bit. */
static void point_encode(uint8_t out[32], const point *p) {
  hv_fe z_inverse, x, y;
  uint8_t x_bytes[32];
  hv_fe_invert(&z_inverse, &p->z);
  hv_fe_mul(&x, &p->x, &z_inverse);
  hv_fe_mul(&y, &p->y, &z_inverse);
  hv_fe_to_bytes(out, &y);
  hv_fe_to_bytes(x_bytes, &x);
  out[31] ^= (uint8_t)((x_bytes[0] & 1) << 7);
  hv_wipe(&z_inverse, sizeof z_inverse);
  hv_wipe(&x, sizeof x);
  hv_wipe(&y, sizeof y);
  hv_wipe(x_bytes, sizeof x_bytes);
}

/* The secret scalar (clamped first half of SHA-512(seed)) and the nonce prefix (second half). */
static void expand_seed(uint8_t expanded[64], const uint8_t seed[32]) {
  hv_sha512(expanded, seed, 32);
  expanded[0] &= 248;
  expanded[31] &= 127;
  expanded[31] |= 64;
}

static void public_key_of(uint8_t public_key[32], const uint8_t expanded[64]) {
  point a;
  scalar_mult_base(&a, expanded);
  point_encode(public_key, &a);
  hv_wipe(&a, sizeof a);
}

void hv_ed25519_public_key(uint8_t public_key[32], const uint8_t seed[32]) {
  uint8_t expanded[64];
  expand_seed(expanded, seed);
  public_key_of(public_key, expanded);
  hv_wipe(expanded, sizeof expanded);
}

/* The public key that goes into the challenge hash is always the seed's own. Signing one
 * message under one seed with two different public keys would give two signatures with the
 * same nonce and different challenges, from which anyone can solve for the secret scalar; so a
 * caller's key is never trusted, at the cost of one more scalar multiplication. */
void hv_ed25519_sign(uint8_t signature[64], const uint8_t *message, size_t length, const uint8_t seed[32],
                     const uint8_t public_key[32]) {
  (void)public_key;
  uint8_t expanded[64], own_key[32], digest[64], nonce[32], challenge[32];
  expand_seed(expanded, seed);
  public_key_of(own_key, expanded);

  hv_sha512_context hash;
  hv_sha512_init(&hash);
  hv_sha512_update(&hash, expanded + 32, 32);
  hv_sha512_update(&hash, message, length);
  hv_sha512_final(&hash, digest);
  hv_sc_reduce(nonce, digest);

  point r;
  scalar_mult_base(&r, nonce);
  point_encode(signature, &r);

  hv_sha512_init(&hash);
  hv_sha512_update(&hash, signature, 32);
  hv_sha512_update(&hash, own_key, 32);
  hv_sha512_update(&hash, message, length);
  hv_sha512_final(&hash, digest);
  hv_sc_reduce(challenge, digest);

  hv_sc_muladd(signature + 32, challenge, expanded, nonce);

  hv_wipe(expanded, sizeof expanded);
  hv_wipe(digest, sizeof digest);
  hv_wipe(nonce, sizeof nonce);
  hv_wipe(&r, sizeof r);
}
