// runner.cpp: unlocking and running one command.
#include "cli/runner.h"

#include <stdexcept>

#include "cli/events.h"
#include "cli/pin_input.h"
#include "core/account/onboarding.h"

namespace halyx::cli {

// The PIN is asked for here, on the calling thread, before any job is posted; the returned step
// only carries it. A file without a PIN layer gets an empty PIN and an empty username.
std::function<void(Core&)> unlockStep(const Snapshot& snapshot, const Invocation& call) {
  if (!snapshot.fileExists) {
    throw std::runtime_error(
        "This profile has no account yet. Create one with: halyx signup USERNAME --agree-terms, or make this "
        "computer another device of an account with: halyx link-start");
  }
  // Shared, so every copy of the returned step refers to one SecretBytes instead of holding its
  // own copy of the PIN.
  auto pin = std::make_shared<SecretBytes>();
  if (snapshot.fileHasPin) {
    const std::string who = snapshot.fileAccountName.empty() ? "" : " for @" + snapshot.fileAccountName;
    *pin = pinFrom(call.pinFile, "PIN" + who + ": ", false);
  }
  // The name the file was saved under is shown by every locked profile, so it is the one used.
  const std::string username = snapshot.fileHasPin ? snapshot.fileAccountName : "";
  const bool hello = snapshot.fileHasHello;
  return [pin, username, hello](Core& core) { unlockJob(core, username, *pin, hello); };
}

// before is filled inside the job, after the unlock step and before the work, so it shows the
// unlocked account rather than the locked one; the report compares it with the Snapshot published
// after the job.
Ran runCommand(Session& session, const Command& command, const std::function<void(Core&)>& first, bool lockAfter) {
  auto before = std::make_shared<Snapshot>();
  const auto work = command.work;
  Ran ran;
  ran.after = session.run(
      command.label,
      [first, work, before](Core& core) {
        if (first) first(core);
        before->state = core.state();
        before->unlocked = core.isUnlocked();
        work(core);
      },
      lockAfter);
  ran.before = before;
  ran.report = command.report(*ran.before, *ran.after);
  return ran;
}

std::string warningsOf(const Ran& ran) {
  std::string lines;
  // Only alerts the run added, and only the "warn" and "danger" levels, for example "halyx: warn:
  // PIN check was not prepared: ...".
  for (const Alert& alert : newAlerts(*ran.before, *ran.after)) {
    if (alert.level == "warn" || alert.level == "danger") lines += "halyx: " + alert.level + ": " + alert.text + "\n";
  }
  return lines;
}

}  // namespace halyx::cli
