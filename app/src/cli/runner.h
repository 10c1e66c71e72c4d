// runner.h: opening the profile's account and running a command on it as one job, with the
// account as it was before the command kept for the report.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/session.h"

namespace halyx::cli {

// The job step that unlocks the profile's account with the PIN from --pin-file or the terminal
// (asked now, on this thread; a file without a PIN layer needs none). Throws "This profile has no
// account yet. ..." when there is no halyx file, and what reading the PIN throws.
std::function<void(Core&)> unlockStep(const Snapshot& snapshot, const Invocation& call);

struct Ran {
  std::shared_ptr<const Snapshot> before;  // the account just before the command's work
  std::shared_ptr<const Snapshot> after;   // the Snapshot published after the job
  Report report;
};

// Runs `first` (the unlock, or nothing) and the command's work in one job, then builds its
// report. Throws the job's or the report's failure text.
Ran runCommand(Session& session, const Command& command, const std::function<void(Core&)>& first, bool lockAfter);

// The "warn" and "danger" alerts the run added, as lines for standard error.
std::string warningsOf(const Ran& ran);

}  // namespace halyx::cli
