// commands.h: the commands that run on an open account, each as the job it posts (the same Core
// operations the window's screens post) and the report it reads from the Snapshots around that
// job. The one-shot program and the daemon run them the same way.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cli/command_line.h"
#include "cli/output.h"
#include "core/core.h"
#include "core/state/snapshot.h"

namespace halyx::cli {

struct Command {
  std::string label;                     // the job's label
  std::function<void(Core&)> work;       // runs on the Worker thread; throws the user's text
  // Builds the result from the account as it was just before the work and the Snapshot
  // published right after it; throws the user's text when there is nothing to show.
  std::function<Report(const Snapshot& before, const Snapshot& after)> report;
};

// The command `call` names, which must be one that runs on an open account. `text` is the
// message of `send` when its operand is "-" (read by the caller from standard input).
Command commandFor(const Invocation& call, const std::string& text = "");

// The families, by the command's name.
Command contactCommand(const Invocation& call);
Command messageCommand(const Invocation& call, const std::string& text);
Command deviceCommand(const Invocation& call);

// The messages stored between the two Snapshots that arrived, as receive prints them: this
// device's own sends (the outbox goes first in every fetch) are not news.
Report arrivalsReport(const Snapshot& before, const Snapshot& after);

// The contact `handle` of the model; throws "unknown contact".
const Contact& requireContact(const AccountState& state, const std::string& handle);

// The enabled relays, in the order Local, Duz; throws the Duz slot's status text (such as "No
// relay is configured. Set HALYX_DUZ_RELAY_URL.") when none is.
std::vector<RelayKind> enabledRelays(Core& core);

}  // namespace halyx::cli
