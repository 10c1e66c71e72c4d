// names.cpp: the username and hex-code tests.
#include "core/account/names.h"

#include <algorithm>

namespace halyx {

// Length is counted in bytes and each byte is tested alone, so any non-ASCII UTF-8 character
// fails; "ab" fails at two bytes, and 25 bytes fail too.
bool isValidUsername(std::string_view name) {
  if (name.size() < 3 || name.size() > 24) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool isValidMailboxCode(std::string_view code) {
  if (code.size() != 32) return false;
  // Upper-case A-F fall outside both ranges, so a 32-character code with any capital letter is
  // refused.
  return std::all_of(code.begin(), code.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace halyx
