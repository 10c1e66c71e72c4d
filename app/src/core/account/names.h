// names.h: the two text tests of names on the wire: usernames, and the 32-character lowercase hex
// codes that name mailboxes, devices and every other id of the program.
#pragma once

#include <string_view>

namespace halyx {

// 3 to 24 characters, each a-z, 0-9 or "_".
bool isValidUsername(std::string_view name);

// Exactly 32 characters, each 0-9 or a-f (upper case is refused).
bool isValidMailboxCode(std::string_view code);

}  // namespace halyx
