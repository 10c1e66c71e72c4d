// main.cpp: the halyxdm process: hardening, library start-up, the profile and configuration,
// then the engine. Until the window exists the engine runs without one until SIGINT or SIGTERM.
#include <signal.h>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "core/build_config.h"
#include "core/config.h"
#include "core/crypto/init.h"
#include "core/http/global.h"
#include "core/http/tor.h"
#include "core/worker.h"
#include "main/command_line.h"
#include "main/print_config.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

using namespace halyx;

int printConfig(const std::string& profile) {
  // Only probes for Tor: showing the configuration must not start anything.
  const AppConfig config =
      loadConfig(profile, ConfigSources{processEnvironment, executableDir(), probeTor});
  std::cout << describeConfig(profile, config);
  return 0;
}

int runEngine(const std::string& profile) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Blocked before the Worker thread starts, so the signals reach only the sigwait below.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  const AppConfig config = loadConfig(profile);
  Worker worker(config, profile);
  std::cout << "Halyx DM is running without a window (profile " << profile
            << "). Stop it with Ctrl+C." << std::endl;
  int received = 0;
  sigwait(&stopSignals, &received);
  return 0;
}

int run(const std::vector<std::string>& args) {
  const CommandLine line = parseCommandLine(args);
  if (!line.error.empty()) {
    std::cerr << "halyxdm: " << line.error << "\n";
    return 2;
  }
  switch (line.action) {
    case Action::Help:
      std::cout << usageText();
      return 0;
    case Action::Version:
      std::cout << "halyxdm " << build::kVersion << "\n";
      return 0;
    case Action::PrintConfig:
      return printConfig(line.profile);
    case Action::Run:
      return runEngine(line.profile);
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  halyx::hardenProcess();
  try {
    halyx::initCrypto();
    halyx::initHttpLibrary();
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
}
