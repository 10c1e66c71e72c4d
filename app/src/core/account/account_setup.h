// account_setup.h: the rules of the inputs that bring an account into existence on this computer
// and open it: usernames, PINs and the device name this desktop gives itself.
#pragma once

#include <string>
#include <string_view>

#include "core/crypto/secret.h"

namespace halyx {

// The name this computer gets in the account's device list. Device lists are published to the
// relay and shown to contacts, so it is a fixed, truthful name and never the host's name.
inline constexpr std::string_view kThisDeviceName = "Linux PC";

// The shortest PIN, in bytes of its UTF-8 text.
inline constexpr std::size_t kMinPinSize = 8;

// Throws "name must be 3-24 chars: a-z, 0-9, _" for a bad username, then "PIN must be at least 8
// characters" for a short PIN.
void checkNewAccountInput(const std::string& username, ByteView pin);

// `name` cut to its first 64 bytes without splitting a character, or kThisDeviceName when empty.
std::string deviceNameFor(std::string_view name);

}  // namespace halyx
