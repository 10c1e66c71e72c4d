// command_line.h: what halyx was asked to do: the global options, the command, its operands and
// its options, read from the program's arguments or from one command line of the daemon. A
// request that cannot be run is a usage error with a one-line text; nothing is guessed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halyx::cli {

// One command: its name, its operands as the usage shows them, how many it takes, the options it
// accepts and a one-line summary.
struct CommandSpec {
  std::string_view name;
  std::string_view operands;  // e.g. "USERNAME (TEXT | -)"
  std::size_t minOperands = 0;
  std::size_t maxOperands = 0;
  unsigned options = 0;  // CommandOption bits
  bool inDaemon = false;  // may be sent to a running daemon
  std::string_view summary;
};

enum CommandOption : unsigned {
  kAgreeTerms = 1u << 0,  // --agree-terms
  kFollow = 1u << 1,      // --follow
  kLast = 1u << 2,        // --last N
  kYes = 1u << 3,         // --yes
  kName = 1u << 4,        // --name NAME
};

// Every command, in the order --help lists them.
const std::vector<CommandSpec>& commandSpecs();

// The table entry of the command `name`, or nothing for an unknown command.
const CommandSpec* findCommand(std::string_view name);

struct Invocation {
  std::string profile = "default";
  bool json = false;
  std::string pinFile;  // empty: the PIN comes from the terminal
  bool help = false;     // --help: the command's usage, or the program's without a command
  bool version = false;
  std::string command;  // empty only with --help or --version
  std::vector<std::string> operands;
  bool agreeTerms = false;
  bool follow = false;
  bool yes = false;
  std::optional<std::size_t> last;
  std::string deviceName;
  std::string error;  // the usage error; empty when the request can run
};

// Reads the arguments after the program name. Global options (--profile NAME, --json,
// --pin-file FILE, --help, --version) may stand anywhere; "--" ends the options, so the operands
// after it may start with "-"; a lone "-" is an operand.
Invocation parseArguments(const std::vector<std::string>& args);

// Reads one command of the daemon: the command's name and its arguments, without global
// options, and only commands that run on an open account.
Invocation parseDaemonCommand(const std::vector<std::string>& args);

// The --help text of the program, and of one command.
std::string programUsage();
std::string commandUsage(const CommandSpec& spec);

// The report reasons a relay accepts, in the order people choose from.
inline constexpr std::string_view kReportReasons[] = {"spam", "abuse", "impersonation", "other"};

}  // namespace halyx::cli
