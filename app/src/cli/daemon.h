// daemon.h: "halyx daemon": the account unlocked once and kept open. Each line of standard input
// is one command, {"id": any, "command": "send", "args": ["bob", "hello"]}; each result is one
// line on standard output, {"id", "ok": true, "result": [records]} or {"id", "ok": false,
// "error": text, "usage": bool}, and so is each event (see events.h) as the Worker's poll and the
// commands bring them. It ends when standard input closes or at SIGTERM or SIGINT.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/command_line.h"

namespace halyx::cli {

// The longest command line the daemon reads; a longer one is answered with an error.
inline constexpr std::size_t kMaxDaemonLine = 1 << 20;

struct DaemonRequest {
  nlohmann::json id;  // echoed in the result; null when the line had none
  Invocation call;    // its error says why the line cannot run
};

// Reads one command line. Never throws: a line that is not such an object, or names a command
// the daemon does not take, comes back with the error to answer.
DaemonRequest readDaemonRequest(std::string_view line);

}  // namespace halyx::cli
