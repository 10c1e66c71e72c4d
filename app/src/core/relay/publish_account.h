// publish_account.h: putting the account's signed device list on a relay. The first publication
// is the sign-up on that relay, which may ask for a proof of work first; every later one replaces
// the list the relay holds, which only the same identity key may do.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/core.h"

namespace halyx {

// True for a sign-up puzzle seed: 1 to 64 characters of A-Z, a-z, 0-9, "-" and "_".
bool isValidPuzzleSeed(std::string_view seed);

struct SignupPuzzle {
  std::string seed;
  std::int32_t bits = 0;  // leading zero bits the answer's digest needs
};

// The puzzle in the body of a 428 answer. Throws "<label> sent a bad sign-up puzzle." unless it
// is a JSON object with a valid text "seed" and an integer "bits", and "The relay asked for an
// unreasonable sign-up puzzle." for bits outside 0 to 2^31 - 1 (the solver refuses more than 28).
SignupPuzzle readSignupPuzzle(const std::string& body, const std::string& label);

// Posts the account's device list to the relay of `kind`, solving the sign-up puzzle when the
// relay asks for one, and registers the records the relay keeps beside it again afterwards. A
// relay that already holds a newer list is left as it is. Throws "halyx is locked" without an
// open account, and the text to show for a refusal; a mailbox held there by another identity
// key also leaves a "danger" alert.
void publishAccount(Core& core, RelayKind kind);

}  // namespace halyx
