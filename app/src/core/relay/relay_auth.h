// relay_auth.h: this device's login on a relay. The relay hands out a single-use nonce; the
// device signs it, bound to the relay's authority, with its device key (and, for an account with
// a verification device, has the device sign its digest too) and gets a bearer token that lives
// only in memory.
#pragma once

#include <cstdint>
#include <string>

#include "core/core.h"

namespace halyx {

// A token is not reused during the last minute before the relay says it expires.
constexpr std::int64_t kTokenMarginMs = 60000;

// The signed challenge text: "HalyxDM:auth:v1\n", the relay's authority, "\n", the nonce.
std::string authChallengeText(const std::string& authority, const std::string& nonce);

// The cached token of the relay of `kind`, or a new one. When the relay does not know this
// device it publishes the account first and asks once more. Throws "halyx is locked" without an
// open account, "<label> auth: <reason>" when the relay refuses, what publishAccount throws, and
// "insert verification device" when the account's verification device does not answer.
std::string authToken(Core& core, RelayKind kind);

}  // namespace halyx
