// command_line.cpp: halyx's commands and options.
#include "cli/command_line.h"

#include <algorithm>
#include <charconv>

#include "core/profile.h"

namespace halyx::cli {
namespace {

// The upper bound for --last; positiveCount refuses anything above it.
constexpr std::size_t kMaxLast = 1000000;

// Value options, global or of a command: each takes the next argument.
bool takesValue(std::string_view option) {
  // The command options --last and --name are here too, so their value is consumed even for a
  // command that does not take them; check() rejects them afterwards.
  return option == "--profile" || option == "--pin-file" || option == "--last" || option == "--name";
}

// Pairs a CommandOption bit with its spelling.
struct OptionName {
  CommandOption bit;
  std::string_view name;
};

// The order of this table is the order commandUsage lists the options in, and the order in which
// check() finds the first option that is not allowed.
constexpr OptionName kOptionNames[] = {
    {kAgreeTerms, "--agree-terms"}, {kFollow, "--follow"}, {kLast, "--last"}, {kYes, "--yes"}, {kName, "--name"}};

std::optional<CommandOption> commandOption(std::string_view name) {
  for (const auto& option : kOptionNames) {
    if (option.name == name) return option.bit;
  }
  return std::nullopt;
}

// std::from_chars takes only digits here, so "", "+5", " 5", "5x" and values out of range fail. 0
// and values above kMaxLast are refused too. Example: "12" gives 12; "1000001" gives nothing.
std::optional<std::size_t> positiveCount(const std::string& text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value == 0 || value > kMaxLast) return std::nullopt;
  return value;
}

bool isReportReason(const std::string& reason) {
  return std::find(std::begin(kReportReasons), std::end(kReportReasons), reason) != std::end(kReportReasons);
}

// One pass over the arguments, keeping the first usage error. It holds a reference to `args`, so
// it must not outlive them; both parse functions use it as a temporary.
class Reader {
 public:
  Reader(const std::vector<std::string>& args, bool daemon) : args_(args), daemon_(daemon) {}

  // Reading stops at the first error, and the checks that need the whole command line run only
  // when reading succeeded.
  Invocation read() {
    for (i_ = 0; i_ < args_.size() && call_.error.empty(); ++i_) readOne();
    if (call_.error.empty()) check();
    return call_;
  }

 private:
  // Only the first error is kept, so a later failure cannot hide the cause.
  void fail(std::string text) {
    if (call_.error.empty()) call_.error = std::move(text);
  }

  void readOne() {
    const std::string& arg = args_[i_];
    // A lone "-", any argument not starting with "-" and everything after "--" is an operand.
    if (optionsEnded_ || arg == "-" || !arg.starts_with("-")) return operand(arg);
    if (arg == "--") {
      optionsEnded_ = true;
      return;
    }
    std::string value;
    if (takesValue(arg)) {
      // The next argument is taken as the value even when it starts with "-". For example,
      // "--profile --json" gives the profile name "--json", which isValidProfileName then judges.
      // The ++i_ here, together with the loop's own increment, skips the value.
      if (i_ + 1 >= args_.size()) return fail(arg + " needs a value");
      value = args_[++i_];
    }
    option(arg, value);
  }

  void operand(const std::string& arg) {
    // The first operand is the command, so global options may come before it, as in "--json
    // status".
    if (call_.command.empty()) {
      call_.command = arg;
    } else {
      call_.operands.push_back(arg);
    }
  }

  void option(const std::string& name, const std::string& value) {
    if (name == "--help" || name == "-h") {
      if (daemon_) return fail("--help is not taken inside the daemon");
      call_.help = true;
    } else if (name == "--version" || name == "--json" || name == "--profile" || name == "--pin-file") {
      if (daemon_) return fail(name + " is not taken inside the daemon");
      global(name, value);
    } else if (const auto bit = commandOption(name)) {
      // Command options are recorded in given_ before the command is known; check() compares them
      // with the command's table entry.
      given_ |= *bit;
      if (*bit == kAgreeTerms) call_.agreeTerms = true;
      if (*bit == kFollow) call_.follow = true;
      if (*bit == kYes) call_.yes = true;
      if (*bit == kName) call_.deviceName = value;
      if (*bit == kLast) {
        call_.last = positiveCount(value);
        // On failure `last` is left empty as well as the error being set.
        if (!call_.last) fail("--last takes a whole number from 1 to " + std::to_string(kMaxLast));
      }
    } else {
      fail("unknown option " + name + " (try halyx --help)");
    }
  }

  void global(const std::string& name, const std::string& value) {
    if (name == "--version") call_.version = true;
    if (name == "--json") call_.json = true;
    if (name == "--pin-file") {
      if (value.empty()) return fail("--pin-file needs a file name");
      call_.pinFile = value;
    }
    if (name == "--profile") {
      if (!isValidProfileName(value)) return fail("a profile name is 1-32 letters, digits, _ or -");
      call_.profile = value;
    }
  }

  // The order matters. --help returns before the option and operand checks, so "send --help" works
  // without operands.
  void check() {
    if (call_.command.empty()) {
      if (!call_.help && !call_.version) fail(daemon_ ? "no command given" : "no command given (try halyx --help)");
      return;
    }
    const CommandSpec* spec = findCommand(call_.command);
    if (!spec) return fail("unknown command " + call_.command + (daemon_ ? "" : " (try halyx --help)"));
    if (daemon_ && !spec->inDaemon) return fail(call_.command + " is not taken inside the daemon");
    if (call_.help) return;
    for (const auto& option : kOptionNames) {
      if ((given_ & option.bit) && !(spec->options & option.bit)) {
        return fail(call_.command + " does not take " + std::string(option.name));
      }
    }
    const std::size_t count = call_.operands.size();
    if (count < spec->minOperands) return fail(call_.command + " needs " + std::string(spec->operands));
    if (count > spec->maxOperands) return fail("too many operands for " + call_.command);
    if (spec->name == "signup" && !call_.agreeTerms) {
      return fail("signup needs --agree-terms; read them first with: halyx terms");
    }
    // Indexing [1] is sound here because report's table entry requires exactly two operands, which
    // was checked just above.
    if (spec->name == "report" && !isReportReason(call_.operands[1])) {
      return fail("REASON is one of spam, abuse, impersonation, other");
    }
  }

  const std::vector<std::string>& args_;
  bool daemon_;
  std::size_t i_ = 0;
  bool optionsEnded_ = false;
  // Bits of every command option seen, whether or not the command accepts it.
  unsigned given_ = 0;
  Invocation call_;
};

}  // namespace

// A function-local static built on first call; findCommand returns pointers into it, which stay
// valid for the rest of the program.
const std::vector<CommandSpec>& commandSpecs() {
  static const std::vector<CommandSpec> specs = {
      {"signup", "USERNAME", 1, 1, kAgreeTerms, false, "create an account in this profile and publish it on the relay"},
      {"terms", "", 0, 0, 0, false, "show the terms that signup asks you to agree to"},
      {"unlock", "", 0, 0, 0, false, "check that the PIN opens this profile's account"},
      {"status", "", 0, 0, 0, true, "show the account, this device, the relays and the Tor route"},
      {"contacts", "", 0, 0, 0, true, "list the contacts"},
      {"add", "USERNAME", 1, 1, 0, true, "send USERNAME a friend request"},
      {"accept", "USERNAME", 1, 1, 0, true, "accept USERNAME's message request"},
      {"decline", "USERNAME", 1, 1, 0, true, "decline USERNAME's message request (blocks the account)"},
      {"block", "USERNAME", 1, 1, 0, true, "block USERNAME"},
      {"unblock", "USERNAME", 1, 1, 0, true, "unblock USERNAME"},
      {"verify", "USERNAME", 1, 1, 0, true, "mark USERNAME's safety number as compared"},
      {"unverify", "USERNAME", 1, 1, 0, true, "clear USERNAME's verified mark"},
      {"safety-number", "USERNAME", 1, 1, 0, true, "show the safety number to compare with USERNAME"},
      {"accept-key", "USERNAME", 1, 1, 0, true, "adopt USERNAME's new identity key (marks the contact unverified)"},
      {"report", "USERNAME REASON", 2, 2, 0, true, "report USERNAME's account (spam, abuse, impersonation, other)"},
      {"send", "USERNAME (TEXT | -)", 2, 2, 0, true, "send a message; - reads the text from standard input"},
      {"receive", "", 0, 0, kFollow, true, "fetch new messages once (or every second with --follow) and print them"},
      {"history", "USERNAME", 1, 1, kLast, true, "print the conversation with USERNAME (--last N: only the last N)"},
      {"devices", "", 0, 0, 0, true, "list the account's devices"},
      {"link-start", "", 0, 0, kName, false, "make this profile another device of an account, and wait for approval"},
      {"link-approve", "CODE", 1, 1, kYes, true, "approve a new device by its link code (asks unless --yes)"},
      {"revoke", "DEVICE_ID", 1, 1, 0, true, "remove a device from the account"},
      {"daemon", "", 0, 0, 0, false, "stay unlocked: JSON commands on standard input, results and events on standard output"},
  };
  return specs;
}

const CommandSpec* findCommand(std::string_view name) {
  for (const CommandSpec& spec : commandSpecs()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

// The Reader is a temporary, so its reference to `args` lives only for this call.
Invocation parseArguments(const std::vector<std::string>& args) { return Reader(args, false).read(); }

Invocation parseDaemonCommand(const std::vector<std::string>& args) { return Reader(args, true).read(); }

std::string programUsage() {
  std::string text =
      "Usage: halyx [--profile NAME] [--json] [--pin-file FILE] COMMAND [OPERANDS] [OPTIONS]\n"
      "       halyx COMMAND --help | --help | --version\n"
      "\n"
      "Commands:\n";
  for (const CommandSpec& spec : commandSpecs()) {
    std::string head = "  " + std::string(spec.name);
    if (!spec.operands.empty()) head += " " + std::string(spec.operands);
    // Pads the name and operands to 32 columns so the summaries line up; a longer head would be
    // kept whole, with one space after it.
    if (head.size() < 32) head.resize(32, ' ');
    text += head + " " + std::string(spec.summary) + "\n";
  }
  text +=
      "\n"
      "Global options:\n"
      "  --profile NAME   use the profile NAME (letters, digits, _ and -; at most 32; default \"default\")\n"
      "  --json           print one JSON object per line instead of text\n"
      "  --pin-file FILE  read the PIN from the first line of FILE, which must be owner-only;\n"
      "                   without it the PIN is asked on the terminal\n"
      "\n"
      "Exit status: 0 on success, 1 when the operation failed (the reason on standard error), 2 for a\n"
      "usage error.\n";
  return text;
}

std::string commandUsage(const CommandSpec& spec) {
  std::string text = "Usage: halyx [global options] " + std::string(spec.name);
  if (!spec.operands.empty()) text += " " + std::string(spec.operands);
  for (const auto& option : kOptionNames) {
    if (!(spec.options & option.bit)) continue;
    text += " [" + std::string(option.name);
    // Only --last and --name take a value here, shown as " N" and " NAME". For example history
    // gives "history USERNAME [--last N]".
    if (takesValue(option.name)) text += option.bit == kLast ? " N" : " NAME";
    text += "]";
  }
  text += "\n\n" + std::string(spec.summary) + "\n";
  return text;
}

}  // namespace halyx::cli
