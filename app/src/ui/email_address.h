// email_address.h: the shape test for an e-mail address typed at sign-up.
#pragma once

#include <string_view>

namespace halyx {

// 6 to 254 bytes; exactly one "@", not first; no blank, tab, line break or ":"; after the "@" at
// least 3 characters that contain a "." and neither start nor end with one.
bool isValidEmail(std::string_view address);

}  // namespace halyx
