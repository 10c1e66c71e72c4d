// board_emulator.h: halyx-board-emulator as a separate process for tests: its state, socket and
// (when asked) boot-drive folder inside a work folder, stopped by its PID when the object goes.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device/device_transport.h"
#include "support/process.h"

namespace halyx::test {

// The emulator's command line with its state, socket and (when asked) boot drive in `work`.
std::vector<std::string> boardEmulatorArguments(const std::string& executable, const std::filesystem::path& work,
                                                bool bootDrive);

class BoardEmulator {
 public:
  // Makes `work` when needed, starts `executable` and waits until it listens; throws when it does
  // not.
  BoardEmulator(std::string executable, const std::filesystem::path& work, bool bootDrive);

  void start();
  // Sends SIGTERM and returns the exit code.
  int stop();

  std::string socket() const { return (work_ / "board.sock").string(); }
  std::filesystem::path drive() const { return work_ / "drive"; }
  // Reaches the emulator through the program's own device layer (builds with the emulator).
  DeviceOpener opener() const;

 private:
  std::string executable_;
  std::filesystem::path work_;
  bool bootDrive_;
  std::unique_ptr<SpawnedProcess> process_;
};

}  // namespace halyx::test
