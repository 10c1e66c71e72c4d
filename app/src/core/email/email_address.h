// email_address.h: the shape test and the one spelling of an e-mail address: what the screens
// accept and what the mail store is given.
#pragma once

#include <string>
#include <string_view>

namespace halyx {

// 6 to 254 bytes; exactly one "@", not first; no blank, tab, line break or ":"; after the "@" at
// least 3 characters that contain a "." and neither start nor end with one.
bool isValidEmail(std::string_view address);

// `address` without leading and trailing blanks, tabs and line breaks, every byte in lower case.
std::string normalizeEmail(std::string_view address);

}  // namespace halyx
