// validation.h: the shapes of usernames, mailboxes, device ids and puzzle seeds that the relay's
// paths and bodies carry.
#pragma once

#include <algorithm>
#include <string_view>

namespace halyx {

inline bool isLowerHexText(std::string_view text, std::size_t size) {
  return text.size() == size &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// 3 to 24 characters of a-z, 0-9 and "_".
inline bool isUsernameText(std::string_view text) {
  return text.size() >= 3 && text.size() <= 24 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
         });
}

// 1 to 64 characters of A-Z, a-z, 0-9, "-" and "_".
inline bool isPuzzleSeedText(std::string_view text) {
  return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
         });
}

}  // namespace halyx
