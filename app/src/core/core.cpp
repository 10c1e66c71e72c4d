// core.cpp: the Core's profile folder, lock, session file and halyx file.
#include "core/core.h"

#include <system_error>

#include "platform/profile_folder.h"

namespace halyx {

Core::Core(const AppConfig& config)
    : config_(config), halyxFile_(config_.dataDir / "halyx.json", config_.tpm) {
  createPrivateDirectories(config_.dataDir);
  profileLock_ = lockProfileFolder(config_.dataDir);
}

Core::~Core() { unlockProfileFolder(profileLock_); }

void Core::deleteSessionFile() const {
  std::error_code ignored;
  std::filesystem::remove(config_.dataDir / "session.bin", ignored);
}

void Core::logout() {
  halyxFile_.lock();
  deleteSessionFile();
}

}  // namespace halyx
