// follow.cpp: "receive --follow": one fetch at once, then every message the Worker's poll (every
// second) stores, until SIGINT or SIGTERM.
#include <iostream>

#include "cli/program.h"
#include "cli/runner.h"
#include "cli/wakeups.h"

namespace halyx::cli {

int runFollow(Session& session, const Invocation& call) {
  const auto unlock = unlockStep(*session.current(), call);  // asks for the PIN before signals are caught
  Wakeups wakeups;
  const Ran first = runCommand(session, commandFor(call), unlock, false);
  std::cout << render(first.report, call.json) << std::flush;
  std::shared_ptr<const Snapshot> shown = first.after;
  const auto showNew = [&](std::shared_ptr<const Snapshot> latest) {
    if (!latest->unlocked) return;
    std::cout << render(arrivalsReport(*shown, *latest), call.json) << std::flush;
    shown = std::move(latest);
  };
  {
    const PublishSubscription told(session, wakeups.publishListener());
    while (wakeups.wait() != Wake::Stop) showNew(session.current());
  }
  // A poll that was running when the signal came has stored and acknowledged its messages:
  // they are shown before the program ends, and the account is locked so no poll starts again.
  showNew(session.run("", [](Core&) {}, true));
  return 0;
}

}  // namespace halyx::cli
