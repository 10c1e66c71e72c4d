// command_line.cpp: halyxdm's options.
#include "main/command_line.h"

#include "core/profile.h"

namespace halyx {

// Scans the arguments once, noting help, version and print-config and keeping only the first
// unknown option. It then chooses the action by precedence in that order, else run, whatever order
// they came in. An error leaves the action as chosen.
CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  line.profile = profileFromCommandLine(args);
  bool help = false;
  bool version = false;
  bool printConfig = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--profile") {
      // Steps over the profile's value, so "--profile -x" is not reported as unknown. A trailing
      // --profile skips nothing.
      if (i + 1 < args.size() && args[i + 1] != "--profile") ++i;
    } else if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--version") {
      version = true;
    } else if (arg == "--print-config") {
      printConfig = true;
    } else if (arg.starts_with("-") && line.error.empty()) {
      line.error = "unknown option " + arg + " (try --help)";
    }
  }
  if (help) {
    line.action = Action::Help;
  } else if (version) {
    line.action = Action::Version;
  } else if (printConfig) {
    line.action = Action::PrintConfig;
  }
  return line;
}

std::string usageText() {
  return "Usage: halyxdm [--profile NAME] [--print-config | --help | --version]\n"
         "\n"
         "  --profile NAME   use the profile NAME (letters, digits, _ and -; at most 32)\n"
         "  --print-config   show the profile's folder and the relay settings, then exit\n"
         "  --help           show this text\n"
         "  --version        show the version\n";
}

}  // namespace halyx
