// board_emulator.cpp: the board emulator process for tests.
#include "support/board_emulator.h"

#include <stdexcept>
#include <utility>
#include <vector>

namespace halyx::test {

BoardEmulator::BoardEmulator(std::string executable, const std::filesystem::path& work, bool bootDrive)
    : executable_(std::move(executable)), work_(work), bootDrive_(bootDrive) {
  start();
}

void BoardEmulator::start() {
  std::vector<std::string> argv = {executable_, "--state", (work_ / "state").string(), "--socket", socket()};
  if (bootDrive_) argv.insert(argv.end(), {"--boot-drive", drive().string()});
  process_ = std::make_unique<SpawnedProcess>(argv, cleanEnvironment());
  if (!process_->waitForOutput("listening on")) throw std::runtime_error("the board emulator did not start");
  process_->drainInBackground();
}

int BoardEmulator::stop() { return process_->stop(); }

DeviceOpener BoardEmulator::opener() const {
  return [path = socket()] { return openDevice(path); };
}

}  // namespace halyx::test
