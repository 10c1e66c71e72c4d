// pin_buffer.cpp: the PIN fields' rules.
#include "ui/pin_buffer.h"

#include <cstring>

namespace halyx {

bool pinLongEnough(const PinBuffer& pin) { return std::strlen(pin.data()) >= kMinPinLength; }

std::string pinChangeProblem(const PinBuffer& pin, const PinBuffer& confirm) {
  // An empty PIN reports nothing; otherwise mismatch is checked before length, so "abc" against
  // "abd" shows the mismatch, not the length.
  if (pin[0] == '\0') return "";
  if (std::strcmp(pin.data(), confirm.data()) != 0) return "PINs do not match";
  if (!pinLongEnough(pin)) return "Use at least 8 characters";
  return "";
}

SecretBytes secretCopyOf(const PinBuffer& buffer) {
  // Copies only the bytes before the first NUL, not the terminator.
  return SecretBytes(buffer.data(), buffer.data() + std::strlen(buffer.data()));
}

}  // namespace halyx
