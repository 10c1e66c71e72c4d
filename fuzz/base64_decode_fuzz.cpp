// base64_decode_fuzz.cpp: base64Decode on arbitrary text. Whatever it accepts must encode back
// to exactly the same text (strictness: one text per byte string); anything else must be refused
// with CryptoError.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/crypto/encoding.h"
#include "core/crypto/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const halyx::Bytes decoded = halyx::base64Decode(text);
    if (halyx::base64Encode(decoded) != text) std::abort();
  } catch (const halyx::CryptoError&) {
  }
  return 0;
}
