// account_seal.h: what this platform offers as the outer seal of the halyx key. Linux has no
// operating-system key seal tied to the user account, so the outer layer is "bound": the key
// record is stored as it is and the file's owner-only permissions are what keep other accounts out.
#pragma once

#include <string>

namespace halyx {

// How the outer layer is described to the user.
std::string accountSealLabel();

}  // namespace halyx
