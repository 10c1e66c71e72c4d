// global.h: the HTTP layer's process-wide state: the library's one-time start and the
// transfers-aborted flag that lets "Log out" cut short an exchange running on the Worker thread.
#pragma once

namespace halyx {

// Runs libcurl's global initialisation; call once on the start-up path before any other thread.
// Throws std::runtime_error when the library cannot start.
void initHttpLibrary();

// Asks every running transfer to stop at its next progress check (any thread).
void abortAllTransfers();

// Lets transfers run again; the Worker calls it before each job.
void clearTransferAbort();

// Whether transfers have been asked to stop.
bool transfersAborted();

}  // namespace halyx
