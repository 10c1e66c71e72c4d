// email_address.cpp: the e-mail address shape test.
#include "core/email/email_address.h"

#include <algorithm>

namespace halyx {

bool isValidEmail(std::string_view address) {
  if (address.size() < 6 || address.size() > 254) return false;
  if (std::count(address.begin(), address.end(), '@') != 1) return false;
  const std::size_t at = address.find('@');
  if (at == 0) return false;
  // Whitespace and ":" are refused anywhere in the address, not only around the "@".
  if (address.find_first_of(" \t\r\n:") != std::string_view::npos) return false;
  const std::string_view domain = address.substr(at + 1);
  if (domain.size() < 3) return false;
  return domain.find('.') != std::string_view::npos && domain.front() != '.' &&
         domain.back() != '.';
}

// Only ASCII A to Z are lowered; every other byte passes through unchanged. An input made only of
// blanks returns an empty string.
std::string normalizeEmail(std::string_view address) {
  constexpr std::string_view blanks = " \t\r\n";
  const std::size_t first = address.find_first_not_of(blanks);
  if (first == std::string_view::npos) return "";
  const std::size_t last = address.find_last_not_of(blanks);
  std::string normal(address.substr(first, last - first + 1));
  for (char& c : normal) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return normal;
}

}  // namespace halyx
