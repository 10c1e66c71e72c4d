/* hv_scalar25519.c: reduction modulo L on 64 signed byte-sized digits. Every digit above the
 * 32nd is folded down with 2^256 = -16 (L - 2^252) (mod L), the result is brought below 2^252
 * by subtracting its multiple of 2^252 times L, and a negative remainder gets L added once.
 * Signed digits are divided by 256 through an offset unsigned shift, never a shift of a
 * negative number. */
#include "hv_scalar25519.h"

#include "hv_crypto.h"

/* L in little-endian bytes. */
static const int64_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                  0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                  0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

/* floor(x / 256) for |x| < 2^62. */
static int64_t floor_div256(int64_t x) {
  const uint64_t offset = (uint64_t)1 << 62;
  return (int64_t)(((uint64_t)x + offset) >> 8) - (int64_t)(offset >> 8);
}

/* Reduces x (digits of any sign, each below 2^40 in size) to out < L and wipes x. */
static void reduce_digits(uint8_t out[32], int64_t x[64]) {
  /* Folding digit i subtracts 16 x[i] (L - 2^252) at digit i - 32; the carries of the 16 bytes
   * of L - 2^252 settle within four more digits, and the rest waits at digit i - 12. */
  for (int i = 63; i >= 32; i--) {
    int64_t carry = 0;
    int j = i - 32;
    for (; j < i - 12; j++) {
      x[j] += carry - 16 * x[i] * order[j - (i - 32)];
      carry = floor_div256(x[j] + 128);
      x[j] -= carry * 256;
    }
    x[j] += carry;
    x[i] = 0;
  }
  /* Every digit is now small; subtract floor(x / 2^252) times L, which leaves -L < x < L. */
  int64_t multiple = floor_div256(x[31] * 16);
  int64_t carry = 0;
  for (int j = 0; j < 32; j++) {
    x[j] += carry - multiple * order[j];
    carry = floor_div256(x[j]);
    x[j] -= carry * 256;
  }
  /* carry is -1 when the value went negative: add L once (the digit past 2^256 drops off). */
  for (int j = 0; j < 32; j++) x[j] -= carry * order[j];
  for (int j = 0; j < 31; j++) {
    int64_t over = floor_div256(x[j]);
    x[j + 1] += over;
    x[j] -= over * 256;
  }
  for (int j = 0; j < 32; j++) out[j] = (uint8_t)(x[j] & 0xff);
  hv_wipe(x, 64 * sizeof x[0]);
}

void hv_sc_reduce(uint8_t out[32], const uint8_t in[64]) {
  int64_t x[64];
  for (int i = 0; i < 64; i++) x[i] = in[i];
  reduce_digits(out, x);
}

void hv_sc_muladd(uint8_t out[32], const uint8_t a[32], const uint8_t b[32], const uint8_t c[32]) {
  int64_t x[64] = {0};
  for (int i = 0; i < 32; i++) x[i] = c[i];
  for (int i = 0; i < 32; i++) {
    for (int j = 0; j < 32; j++) x[i + j] += (int64_t)a[i] * b[j];
  }
  reduce_digits(out, x);
}
