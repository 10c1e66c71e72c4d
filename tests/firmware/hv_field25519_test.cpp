/*
 * Checks the board's field and scalar arithmetic, modulo the field prime and the group order,
 * against OpenSSL big numbers. Each input is a 32- or 64-byte little-endian string, which number()
 * turns into a BIGNUM and OpenSSL reduces. The board's result, as written by hv_fe_to_bytes or the
 * hv_sc functions, must equal the 32-byte little-endian hex of that reference. Random inputs come
 * from sampleBytes with a fixed stream per test, so a failing round can be replayed.
 */
#include "hv_field25519.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/crypto/encoding.h"
#include "firmware/sample_bytes.h"
#include "hv_scalar25519.h"
#include "support/hex.h"

namespace halyx {
namespace {

using test::fromHex;

// Big numbers through OpenSSL, the reference the limb arithmetic is held to.
using Number = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

// Reads the bytes as a little-endian unsigned integer, the byte order the hv_fe and hv_sc
// functions use. The Number frees it with BN_free.
Number number(const Bytes& littleEndian) {
  return Number(BN_lebin2bn(littleEndian.data(), int(littleEndian.size()), nullptr), BN_free);
}

// BN_hex2bn reads the most significant digit first, so these constants are written big-endian,
// unlike every byte string passed to number().
Number numberFromHex(const char* bigEndianHex) {
  BIGNUM* n = nullptr;
  BN_hex2bn(&n, bigEndianHex);
  return Number(n, BN_free);
}

// Pads to exactly 32 little-endian bytes so a reference compares digit for digit with feHex
// output. BN_bn2lebinpad returns -1 when the value does not fit, which fails the EXPECT.
std::string hex32(const BIGNUM* n) {
  std::array<std::uint8_t, 32> bytes{};
  EXPECT_EQ(BN_bn2lebinpad(n, bytes.data(), int(bytes.size())), 32);
  return hexEncode(bytes);
}

// Built once on first use and shared by every test. 2^255 - 1 minus this value is 18, which is why
// the 2^255 - 1 case below expects 0x12.
const Number& fieldPrime() {
  static const Number p = numberFromHex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed");
  return p;
}

const Number& groupOrder() {
  static const Number l = numberFromHex("1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed");
  return l;
}

// Compares through the firmware's own encoder, so the check covers both the arithmetic and the
// final reduction to a single encoding.
std::string feHex(const hv_fe& f) {
  std::array<std::uint8_t, 32> bytes{};
  hv_fe_to_bytes(bytes.data(), &f);
  return hexEncode(bytes);
}

// Only the pointer is passed, so bytes must hold at least 32 bytes.
hv_fe fe(const Bytes& bytes) {
  hv_fe f;
  hv_fe_from_bytes(&f, bytes.data());
  return f;
}

// Encodings at and above p come back reduced; the top bit is not part of the number.
TEST(BoardField, EncodingIsCanonical) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},  // p - 1 stays
      {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       "0000000000000000000000000000000000000000000000000000000000000000"},  // p
      {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       "0100000000000000000000000000000000000000000000000000000000000000"},  // p + 1
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       "1200000000000000000000000000000000000000000000000000000000000000"},  // 2^255 - 1
      {"0500000000000000000000000000000000000000000000000000000000000080",
       "0500000000000000000000000000000000000000000000000000000000000000"},  // top bit set
  };
  // Each case decodes and re-encodes. For p + 1 the result is 1, and in the last case the 0x80 in
  // the final byte is dropped, leaving 5.
  for (const auto& [in, out] : cases) EXPECT_EQ(feHex(fe(fromHex(in))), out) << in;
}

// Sums, differences, products and inverses modulo p, for random elements and for the extremes
// where a carry or the final reduction goes wrong first.
TEST(BoardField, ArithmeticMatchesBigNumbers) {
  // The values 0, 1, p - 1, p - 2, 2^254 - 1 and 2^254 are paired with every value, including
  // themselves, in the loops below.
  std::vector<Bytes> values = {
      fromHex("0000000000000000000000000000000000000000000000000000000000000000"),
      fromHex("0100000000000000000000000000000000000000000000000000000000000000"),
      fromHex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
      fromHex("ebffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
      fromHex("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff3f"),
      fromHex("0000000000000000000000000000000000000000000000000000000000000040"),
  };
  for (std::uint32_t round = 0; round < 40; ++round) {
    Bytes value = test::sampleBytes(32, round, 8);
    // Clearing bit 255 keeps random values below 2^255, which is less than 2p. The reference still
    // reduces them with BN_mod.
    value[31] &= 0x7f;
    values.push_back(value);
  }
  const std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> context(BN_CTX_new(), BN_CTX_free);
  const BIGNUM* p = fieldPrime().get();
  for (const Bytes& a : values) {
    for (const Bytes& b : values) {
      const Number x = number(a), y = number(b);
      BN_mod(x.get(), x.get(), p, context.get());
      BN_mod(y.get(), y.get(), p, context.get());
      const Number expected(BN_new(), BN_free);
      // h and expected are reused for add, sub and mul, and each call overwrites them before its
      // check.
      hv_fe f = fe(a), g = fe(b), h;
      hv_fe_add(&h, &f, &g);
      BN_mod_add(expected.get(), x.get(), y.get(), p, context.get());
      EXPECT_EQ(feHex(h), hex32(expected.get())) << hexEncode(a) << " + " << hexEncode(b);
      hv_fe_sub(&h, &f, &g);
      BN_mod_sub(expected.get(), x.get(), y.get(), p, context.get());
      EXPECT_EQ(feHex(h), hex32(expected.get())) << hexEncode(a) << " - " << hexEncode(b);
      hv_fe_mul(&h, &f, &g);
      BN_mod_mul(expected.get(), x.get(), y.get(), p, context.get());
      EXPECT_EQ(feHex(h), hex32(expected.get())) << hexEncode(a) << " * " << hexEncode(b);
    }
    const Number x = number(a);
    BN_mod(x.get(), x.get(), p, context.get());
    // Zero has no inverse modulo p and BN_mod_inverse would return null, so a value that reduces
    // to zero is skipped.
    if (BN_is_zero(x.get())) continue;
    hv_fe f = fe(a), inverse;
    hv_fe_invert(&inverse, &f);
    const Number expected(BN_mod_inverse(nullptr, x.get(), p, context.get()), BN_free);
    EXPECT_EQ(feHex(inverse), hex32(expected.get())) << "1 / " << hexEncode(a);
  }
}


// Reduction of 64-byte numbers and a * b + c modulo the group order, against big numbers: random
// inputs, the largest inputs, and multiples of the order and their neighbours.
TEST(BoardScalar, ArithmeticMatchesBigNumbers) {
  const std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> context(BN_CTX_new(), BN_CTX_free);
  const BIGNUM* l = groupOrder().get();
  std::vector<Bytes> wide = {Bytes(64, 0), Bytes(64, 0xff)};
  // Adds l, 2l and 3l, each also minus and plus one. Reduction must then give l - 1, 0 and 1 for
  // every multiple.
  for (int multiple = 1; multiple <= 3; ++multiple) {
    for (int delta = -1; delta <= 1; ++delta) {
      const Number n(BN_new(), BN_free);
      BN_copy(n.get(), l);
      BN_mul_word(n.get(), static_cast<BN_ULONG>(multiple));
      if (delta < 0) BN_sub_word(n.get(), 1);
      if (delta > 0) BN_add_word(n.get(), 1);
      Bytes bytes(64);
      // Pads to 64 little-endian bytes. At most 3l + 1 is written, which is far below 2^512.
      BN_bn2lebinpad(n.get(), bytes.data(), 64);
      wide.push_back(bytes);
    }
  }
  // Stream 9 keeps these inputs apart from the field test's stream 8.
  for (std::uint32_t round = 0; round < 200; ++round) wide.push_back(test::sampleBytes(64, round, 9));
  for (const Bytes& in : wide) {
    std::array<std::uint8_t, 32> out{};
    hv_sc_reduce(out.data(), in.data());
    const Number expected = number(in);
    BN_mod(expected.get(), expected.get(), l, context.get());
    EXPECT_EQ(hexEncode(out), hex32(expected.get())) << hexEncode(in);
  }

  std::vector<Bytes> narrow = {Bytes(32, 0), Bytes(32, 0xff)};
  for (std::uint32_t round = 0; round < 60; ++round) narrow.push_back(test::sampleBytes(32, round, 10));
  for (std::size_t i = 0; i < narrow.size(); ++i) {
    const Bytes& a = narrow[i];
    // Strides 7 and 13 give each a different partners without running every triple. With 62
    // values, i = 0 takes b = narrow[1] and c = narrow[2].
    const Bytes& b = narrow[(i * 7 + 1) % narrow.size()];
    const Bytes& c = narrow[(i * 13 + 2) % narrow.size()];
    std::array<std::uint8_t, 32> out{};
    hv_sc_muladd(out.data(), a.data(), b.data(), c.data());
    const Number expected(BN_new(), BN_free);
    // a, b and c go in unreduced, so inputs at or above l are covered. The exact a * b + c is
    // formed before a single BN_mod.
    BN_mul(expected.get(), number(a).get(), number(b).get(), context.get());
    BN_add(expected.get(), expected.get(), number(c).get());
    BN_mod(expected.get(), expected.get(), l, context.get());
    EXPECT_EQ(hexEncode(out), hex32(expected.get())) << hexEncode(a) << " * " << hexEncode(b) << " + " << hexEncode(c);
  }
  // The largest a * b + c the signature can produce.
  std::array<std::uint8_t, 32> out{};
  // (2^256 - 1)^2 + (2^256 - 1) = 2^256 (2^256 - 1), which is just under 2^512.
  const Bytes max(32, 0xff);
  hv_sc_muladd(out.data(), max.data(), max.data(), max.data());
  const Number expected(BN_new(), BN_free);
  BN_mul(expected.get(), number(max).get(), number(max).get(), context.get());
  BN_add(expected.get(), expected.get(), number(max).get());
  BN_mod(expected.get(), expected.get(), l, context.get());
  EXPECT_EQ(hexEncode(out), hex32(expected.get()));
}

}  // namespace
}  // namespace halyx
