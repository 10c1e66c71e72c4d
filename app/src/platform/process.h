// process.h: hardening of a process that holds keys.
#pragma once

namespace halyx {

// Forbids core dumps and attaching a debugger from other processes of the same user, so key
// material cannot be read out of this process that way. Failures are ignored.
void hardenProcess();

}  // namespace halyx
