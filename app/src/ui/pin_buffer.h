// pin_buffer.h: the PIN fields' rules shared by every screen that asks for a PIN: how long a PIN
// must be, what a new PIN and its confirmation say about each other, and the copy a job takes.
#pragma once

#include <array>
#include <string>

#include "core/crypto/secret.h"

namespace halyx {

inline constexpr std::size_t kMinPinLength = 8;

using PinBuffer = std::array<char, 128>;

bool pinLongEnough(const PinBuffer& pin);

// The text under a new PIN and its confirmation: "PINs do not match" while they differ, else "Use
// at least 8 characters" while the PIN is too short, else nothing. Empty while no PIN is typed.
std::string pinChangeProblem(const PinBuffer& pin, const PinBuffer& confirm);

// The typed PIN as secret bytes, for a job to use and wipe.
SecretBytes secretCopyOf(const PinBuffer& buffer);

}  // namespace halyx
