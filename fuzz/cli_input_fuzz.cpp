// cli_input_fuzz.cpp: halyx's command line and the daemon's command lines on arbitrary bytes.
// The input is split at NUL bytes into arguments for the command line, and read whole as one
// daemon line; the output of a record with the input as text must stay one line of JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/daemon.h"
#include "cli/output.h"

namespace {

void checkInvocation(const halyx::cli::Invocation& call) {
  if (!call.error.empty()) return;
  // What runs names a known command with the operands it takes.
  if (call.command.empty()) {
    if (!call.help && !call.version) std::abort();
    return;
  }
  const halyx::cli::CommandSpec* spec = halyx::cli::findCommand(call.command);
  if (!spec) std::abort();
  if (!call.help && (call.operands.size() < spec->minOperands || call.operands.size() > spec->maxOperands)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t end = input.find('\0'); end != std::string::npos; end = input.find('\0', start)) {
    args.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  args.push_back(input.substr(start));
  checkInvocation(halyx::cli::parseArguments(args));
  const halyx::cli::DaemonRequest request = halyx::cli::readDaemonRequest(input);
  checkInvocation(request.call);
  const std::string line = halyx::cli::jsonLine({{"id", request.id}, {"text", input}});
  if (line.find('\n') != line.size() - 1) std::abort();
  const std::string safe = halyx::cli::terminalSafe(input);
  for (const char c : safe) {
    if (c == '\x1b' || c == '\r' || c == '\x7f') std::abort();
  }
  return 0;
}
