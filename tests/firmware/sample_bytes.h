// sample_bytes.h: reproducible pseudo-random inputs for the firmware crypto's cross-checks, so a
// failing round can be replayed from its number.
#pragma once

#include <sodium.h>

#include <cstdint>

#include "core/crypto/secret.h"

namespace halyx::test {

// `size` bytes determined by (round, stream): different streams give unrelated bytes.
inline Bytes sampleBytes(std::size_t size, std::uint32_t round, std::uint8_t stream) {
  std::uint8_t seed[randombytes_SEEDBYTES] = {};
  for (int i = 0; i < 4; ++i) seed[i] = std::uint8_t(round >> (8 * i));
  seed[4] = stream;
  Bytes out(size);
  if (!out.empty()) randombytes_buf_deterministic(out.data(), out.size(), seed);
  return out;
}

}  // namespace halyx::test
