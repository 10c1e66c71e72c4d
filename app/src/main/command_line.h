// command_line.h: what halyxdm was asked to do on its command line.
#pragma once

#include <string>
#include <vector>

namespace halyx {

enum class Action { Run, PrintConfig, Help, Version };

struct CommandLine {
  Action action = Action::Run;
  std::string profile;  // as profileFromCommandLine reads it
  std::string error;    // a one-line complaint about an unknown option; empty when fine
};

// Reads the arguments after the program name. "--profile" takes the next argument as its value
// (a value that is itself "--profile" starts a new pair); other arguments starting with "-" must
// be --print-config, --help, -h or --version.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The --help text.
std::string usageText();

}  // namespace halyx
