// account_seal.cpp: the outer seal's description on Linux.
#include "platform/account_seal.h"

namespace halyx {

std::string accountSealLabel() { return "owner-only file permissions (no OS key seal)"; }

}  // namespace halyx
