// main.cpp: the halyxdm process: hardening, library start-up, the profile and configuration,
// then the window with the App until the window is closed.
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "appearance/appearance.h"
#include "appearance/fonts.h"
#include "core/build_config.h"
#include "core/config.h"
#include "core/crypto/init.h"
#include "core/http/global.h"
#include "core/http/tor.h"
#include "main/command_line.h"
#include "main/print_config.h"
#include "main/window.h"
#include "main/window_layout.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "ui/app.h"

namespace {

using namespace halyx;

int printConfig(const std::string& profile) {
  // Only probes for Tor: showing the configuration must not start anything.
  const AppConfig config =
      loadConfig(profile, ConfigSources{processEnvironment, executableDir(), probeTor});
  std::cout << describeConfig(profile, config);
  return 0;
}

int runWindowed(const std::string& profile) {
  // Checked first, so that a start without a display fails at once and starts nothing.
  if (!openDisplay()) {
    std::cerr << kNoDisplayMessage << "\n";
    return 1;
  }
  const AppConfig config = loadConfig(profile);
  std::unique_ptr<App> app;
  WindowContent content;
  content.loadLook = [](float scale) {
    loadAppearance(scale);
    applyStyle();
    loadUiFonts(scale);
  };
  content.open = [&] { app = std::make_unique<App>(config, profile); };
  content.drawFrame = [&] { app->drawFrame(); };
  content.close = [&] { app.reset(); };
  return runWindow(windowTitle(profile), content);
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
      return runWindowed(line.profile);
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
