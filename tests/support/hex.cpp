// hex.cpp: hex decoding for test tables.
#include "support/hex.h"

#include <cstdlib>

namespace halyx::test {
namespace {

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Any other character aborts the test program.
  std::abort();
}

}  // namespace

Bytes fromHex(std::string_view hex) {
  // An odd length aborts, because every byte needs two digits.
  if (hex.size() % 2 != 0) std::abort();
  Bytes out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    // The high digit comes first: "a5" gives 10 × 16 + 5 = 165.
    out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
  }
  return out;
}

}  // namespace halyx::test
