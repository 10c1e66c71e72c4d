// board_emulator.cpp: the board emulator process for tests.
#include "support/board_emulator.h"

#include <stdexcept>
#include <utility>
#include <vector>

namespace halyx::test {

// Builds the emulator's argument vector with the executable first and the state and socket paths
// always under `work`; for example, work "/tmp/w" gives "--state /tmp/w/state --socket
// /tmp/w/board.sock".
std::vector<std::string> boardEmulatorArguments(const std::string& executable, const std::filesystem::path& work,
                                                bool bootDrive) {
  std::vector<std::string> argv = {executable, "--state", (work / "state").string(), "--socket",
                                   (work / "board.sock").string()};
  // The boot-drive pair goes last and only when asked, so drive() names the same folder the
  // emulator was told to use.
  if (bootDrive) argv.insert(argv.end(), {"--boot-drive", (work / "drive").string()});
  return argv;
}

BoardEmulator::BoardEmulator(std::string executable, const std::filesystem::path& work, bool bootDrive)
    : executable_(std::move(executable)), work_(work), bootDrive_(bootDrive) {
  // The folder has to exist before the spawn, because the emulator's state and socket paths point
  // inside it.
  std::filesystem::create_directories(work_);
  start();
}

void BoardEmulator::start() {
  process_ = std::make_unique<SpawnedProcess>(boardEmulatorArguments(executable_, work_, bootDrive_),
                                               cleanEnvironment());
  // Blocks until the emulator prints "listening on", so a caller can connect as soon as
  // construction returns.
  if (!process_->waitForOutput("listening on")) throw std::runtime_error("the board emulator did not start");
  process_->drainInBackground();
}

int BoardEmulator::stop() { return process_->stop(); }

DeviceOpener BoardEmulator::opener() const {
  // The lambda holds its own copy of the socket path, and each call opens a new device on it.
  return [path = socket()] { return openDevice(path); };
}

}  // namespace halyx::test
