// hex.h: hex text to bytes, for known-answer tables in tests.
#pragma once

#include <string_view>

#include "core/crypto/secret.h"

namespace halyx::test {

// Bytes of a hex text (either case, even length); aborts the test program on anything else.
Bytes fromHex(std::string_view hex);

}  // namespace halyx::test
