// non_null.h: inside the facade only. libsodium declares some input pointers never null even when
// the length is zero, while an empty ByteView carries a null pointer; this gives such calls a
// valid address instead.
#pragma once

#include <cstdint>

#include "core/crypto/secret.h"

namespace halyx {

inline const std::uint8_t* nonNullData(ByteView view) {
  static constexpr std::uint8_t kNothing = 0;
  return view.data() != nullptr ? view.data() : &kNothing;
}

}  // namespace halyx
