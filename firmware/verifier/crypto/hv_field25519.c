/* hv_field25519.c: the field of both curves, in ten limbs of 26/25 bits with 64-bit
 * accumulation. All limbs are kept non-negative, so no operation relies on how the compiler
 * shifts negative numbers. */
#include "hv_field25519.h"

#include <string.h>

#include "hv_crypto.h"

#define MASK26 0x3ffffffu
#define MASK25 0x1ffffffu

/* The bit position of each limb and its width. */
static const unsigned limb_offset[10] = {0, 26, 51, 77, 102, 128, 153, 179, 204, 230};
static const unsigned limb_width[10] = {26, 25, 26, 25, 26, 25, 26, 25, 26, 25};

/* 2p in limbs: added before a subtraction so that no limb goes negative. */
static const uint32_t two_p[10] = {0x7ffffdau, 0x3fffffeu, 0x7fffffeu, 0x3fffffeu, 0x7fffffeu,
                                   0x3fffffeu, 0x7fffffeu, 0x3fffffeu, 0x7fffffeu, 0x3fffffeu};

/* Brings 64-bit column sums back to limb size. A carry out of the top limb is worth
 * 2^255 = 19 (mod p), so it comes back into limb 0 times 19. With columns below 2^63 the result
 * has every limb under its width except limb 1, which stays below 2^25 + 2^17. */
static void carry_wide(hv_fe *h, uint64_t t[10]) {
  for (int i = 0; i < 9; i++) {
    t[i + 1] += t[i] >> limb_width[i];
    t[i] &= (i & 1) ? MASK25 : MASK26;
  }
  uint64_t top = t[9] >> 25;
  t[9] &= MASK25;
  t[0] += 19 * top;
  t[1] += t[0] >> 26;
  t[0] &= MASK26;
  for (int i = 0; i < 10; i++) h->v[i] = (uint32_t)t[i];
}

void hv_fe_zero(hv_fe *h) { memset(h, 0, sizeof *h); }

void hv_fe_one(hv_fe *h) {
  hv_fe_zero(h);
  h->v[0] = 1;
}

void hv_fe_copy(hv_fe *h, const hv_fe *f) { memcpy(h, f, sizeof *h); }

void hv_fe_from_bytes(hv_fe *h, const uint8_t s[32]) {
  uint8_t b[33];
  memcpy(b, s, 32);
  b[31] &= 0x7f;
  b[32] = 0;
  for (int i = 0; i < 10; i++) {
    unsigned first = limb_offset[i] / 8;
    uint64_t window = 0;
    for (int k = 4; k >= 0; k--) {
      window = (window << 8) | b[first + (unsigned)k];
    }
    uint64_t mask = ((uint64_t)1 << limb_width[i]) - 1;
    h->v[i] = (uint32_t)((window >> (limb_offset[i] % 8)) & mask);
  }
  hv_wipe(b, sizeof b);
}

/* Carries limbs of at most 2^26 + 2^17 until each is below its width, so that the value lies
 * below 2^255. The first pass may leave limb 0 up to 18 above 2^26 after the wrap-around; the
 * second carries that out, and can only wrap around again when it cleared every limb, leaving
 * limb 0 below 38. */
static void carry_exact(uint32_t v[10]) {
  for (int pass = 0; pass < 2; pass++) {
    for (int i = 0; i < 9; i++) {
      v[i + 1] += v[i] >> limb_width[i];
      v[i] &= (i & 1) ? MASK25 : MASK26;
    }
    uint32_t top = v[9] >> 25;
    v[9] &= MASK25;
    v[0] += 19 * top;
  }
}

void hv_fe_to_bytes(uint8_t s[32], const hv_fe *f) {
  uint32_t v[10];
  memcpy(v, f->v, sizeof v);
  carry_exact(v);
  /* Now 0 <= x < 2^255. x >= p exactly when x + 19 reaches 2^255; q is that bit. */
  uint32_t q = (v[0] + 19) >> 26;
  for (int i = 1; i < 10; i++) q = (v[i] + q) >> limb_width[i];
  /* x - p*q = x + 19q - 2^255 q: add 19q, carry, and drop bit 255. */
  v[0] += 19 * q;
  for (int i = 0; i < 9; i++) {
    v[i + 1] += v[i] >> limb_width[i];
    v[i] &= (i & 1) ? MASK25 : MASK26;
  }
  v[9] &= MASK25;
  memset(s, 0, 32);
  for (int i = 0; i < 10; i++) {
    uint64_t bits = (uint64_t)v[i] << (limb_offset[i] % 8);
    unsigned first = limb_offset[i] / 8;
    for (unsigned k = first; k < first + 5 && k < 32; k++) {
      s[k] |= (uint8_t)bits;
      bits >>= 8;
    }
  }
  hv_wipe(v, sizeof v);
}

void hv_fe_add(hv_fe *h, const hv_fe *f, const hv_fe *g) {
  uint64_t t[10];
  for (int i = 0; i < 10; i++) t[i] = (uint64_t)f->v[i] + g->v[i];
  carry_wide(h, t);
}

void hv_fe_sub(hv_fe *h, const hv_fe *f, const hv_fe *g) {
  uint64_t t[10];
  for (int i = 0; i < 10; i++) t[i] = (uint64_t)f->v[i] + two_p[i] - g->v[i];
  carry_wide(h, t);
}

/* Schoolbook product. Limb i times limb j lands at weight 2^(off_i + off_j), which is
 * 2^off_(i+j) doubled when both limbs are odd (each odd limb sits half a bit high); a column
 * at or past limb 10 wraps around with a factor 19. With limbs below 2^27 the largest column
 * is under 267 * 2^54 < 2^63. */
void hv_fe_mul(hv_fe *h, const hv_fe *f, const hv_fe *g) {
  uint64_t t[10] = {0};
  for (int i = 0; i < 10; i++) {
    for (int j = 0; j < 10; j++) {
      uint64_t p = (uint64_t)f->v[i] * g->v[j];
      if ((i & 1) && (j & 1)) p *= 2;
      if (i + j >= 10) {
        t[i + j - 10] += 19 * p;
      } else {
        t[i + j] += p;
      }
    }
  }
  carry_wide(h, t);
}

void hv_fe_square(hv_fe *h, const hv_fe *f) { hv_fe_mul(h, f, f); }

void hv_fe_mul_small(hv_fe *h, const hv_fe *f, uint32_t n) {
  uint64_t t[10];
  for (int i = 0; i < 10; i++) t[i] = (uint64_t)f->v[i] * n;
  carry_wide(h, t);
}

static void square_times(hv_fe *h, const hv_fe *f, int times) {
  hv_fe_square(h, f);
  for (int i = 1; i < times; i++) hv_fe_square(h, h);
}

void hv_fe_invert(hv_fe *h, const hv_fe *f) {
  hv_fe z2, z9, z11, z_5_0, z_10_0, z_20_0, z_50_0, z_100_0, t;
  hv_fe_square(&z2, f);                /* 2 */
  square_times(&t, &z2, 2);            /* 8 */
  hv_fe_mul(&z9, &t, f);               /* 9 */
  hv_fe_mul(&z11, &z9, &z2);           /* 11 */
  hv_fe_square(&t, &z11);              /* 22 */
  hv_fe_mul(&z_5_0, &t, &z9);          /* 2^5 - 1 */
  square_times(&t, &z_5_0, 5);         /* 2^10 - 2^5 */
  hv_fe_mul(&z_10_0, &t, &z_5_0);      /* 2^10 - 1 */
  square_times(&t, &z_10_0, 10);       /* 2^20 - 2^10 */
  hv_fe_mul(&z_20_0, &t, &z_10_0);     /* 2^20 - 1 */
  square_times(&t, &z_20_0, 20);       /* 2^40 - 2^20 */
  hv_fe_mul(&t, &t, &z_20_0);          /* 2^40 - 1 */
  square_times(&t, &t, 10);            /* 2^50 - 2^10 */
  hv_fe_mul(&z_50_0, &t, &z_10_0);     /* 2^50 - 1 */
  square_times(&t, &z_50_0, 50);       /* 2^100 - 2^50 */
  hv_fe_mul(&z_100_0, &t, &z_50_0);    /* 2^100 - 1 */
  square_times(&t, &z_100_0, 100);     /* 2^200 - 2^100 */
  hv_fe_mul(&t, &t, &z_100_0);         /* 2^200 - 1 */
  square_times(&t, &t, 50);            /* 2^250 - 2^50 */
  hv_fe_mul(&t, &t, &z_50_0);          /* 2^250 - 1 */
  square_times(&t, &t, 5);             /* 2^255 - 2^5 */
  hv_fe_mul(h, &t, &z11);              /* 2^255 - 21 = p - 2 */
  hv_fe *wipe[] = {&z2, &z9, &z11, &z_5_0, &z_10_0, &z_20_0, &z_50_0, &z_100_0, &t};
  for (unsigned i = 0; i < sizeof wipe / sizeof wipe[0]; i++) hv_wipe(wipe[i], sizeof(hv_fe));
}

void hv_fe_cswap(hv_fe *f, hv_fe *g, uint32_t swap) {
  uint32_t mask = 0u - swap;
  for (int i = 0; i < 10; i++) {
    uint32_t x = mask & (f->v[i] ^ g->v[i]);
    f->v[i] ^= x;
    g->v[i] ^= x;
  }
}

void hv_fe_cmov(hv_fe *h, const hv_fe *f, uint32_t move) {
  uint32_t mask = 0u - move;
  for (int i = 0; i < 10; i++) h->v[i] ^= mask & (h->v[i] ^ f->v[i]);
}
