// program.cpp: the arguments, the profile and the one-shot commands; sign-up and the terms.
#include "cli/program.h"

#include <iostream>
#include <iterator>

#include "cli/command_line.h"
#include "cli/pin_input.h"
#include "cli/runner.h"
#include "cli/session.h"
#include "core/account/onboarding.h"
#include "core/build_config.h"
#include "core/config.h"
#include "core/relay/relay_registration.h"
#include "ui/terms_text.h"

namespace halyx::cli {
namespace {

constexpr std::size_t kMaxStandardInput = 1 << 20;

// The message text of "send USERNAME -": standard input, without the one line end a shell's echo
// or a file adds. Longer input than any message is cut short, and the Core refuses it.
std::string readStandardInput() {
  std::string text;
  char buffer[4096];
  while (text.size() <= kMaxStandardInput && std::cin.read(buffer, sizeof buffer).gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(std::cin.gcount()));
  }
  if (text.ends_with("\r\n")) {
    text.resize(text.size() - 2);
  } else if (text.ends_with("\n")) {
    text.pop_back();
  }
  return text;
}

void printTerms() {
  std::cout << kTermsTitle << "\n";
  for (const char* paragraph : kTermsParagraphs) std::cout << "\n" << paragraph << "\n";
}

int runOnce(Session& session, const Invocation& call) {
  if (call.command == "link-approve" && !call.yes) requireTerminal();
  const bool fromInput = call.command == "send" && call.operands.at(1) == "-";
  const Command command = commandFor(call, fromInput ? readStandardInput() : "");
  const Ran ran = runCommand(session, command, unlockStep(*session.current(), call), true);
  std::cerr << terminalSafe(warningsOf(ran));
  std::cout << render(ran.report, call.json);
  return 0;
}

int runOnProfile(const Invocation& call) {
  const AppConfig config = loadConfig(call.profile);
  Session session(config, call.profile);
  if (call.command == "signup") return runSignup(session, call);
  if (call.command == "link-start") return runLinkStart(session, call);
  if (call.command == "daemon") return runDaemon(session, call);
  if (call.command == "receive" && call.follow) return runFollow(session, call);
  return runOnce(session, call);
}

}  // namespace

int runSignup(Session& session, const Invocation& call) {
  // Said before the PIN is asked for, with the Core's own text.
  if (session.current()->fileExists) throw std::runtime_error("an account already exists in this profile");
  auto request = std::make_shared<SignUpRequest>();
  request->username = call.operands.at(0);
  request->pin = pinFrom(call.pinFile, "Choose a PIN (at least 8 characters; there is no PIN reset): ", true);
  // The same job as the window's sign-up, then the account goes onto the relay at once (the
  // window's first poll does this), so the name is claimed when the command says it is.
  session.run(
      "Creating account",
      [request](Core& core) {
        const std::vector<RelayKind> relays = enabledRelays(core);  // no account without a relay to publish it on
        createAccountJob(core, *request);
        for (const RelayKind kind : relays) registerOnRelay(core, kind);
      },
      true);
  Report report;
  report.add({{"account", call.operands.at(0)}, {"created", true}},
             "Account @" + call.operands.at(0) +
                 " created and published. The halyx key stays on this computer; there is no PIN reset.");
  std::cout << render(report, call.json);
  return 0;
}

int runProgram(const std::vector<std::string>& args) {
  const Invocation call = parseArguments(args);
  if (!call.error.empty()) {
    std::cerr << "halyx: " << terminalSafe(call.error) << "\n";
    return 2;
  }
  if (call.help) {
    const CommandSpec* spec = findCommand(call.command);
    std::cout << (spec ? commandUsage(*spec) : programUsage());
    return 0;
  }
  if (call.version) {
    std::cout << "halyx " << build::kVersion << "\n";
    return 0;
  }
  if (call.command == "terms") {
    printTerms();
    return 0;
  }
  try {
    return runOnProfile(call);
  } catch (const UsageError& error) {
    std::cerr << "halyx: " << terminalSafe(error.what()) << "\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << terminalSafe(error.what()) << "\n";
    return 1;
  }
}

}  // namespace halyx::cli
