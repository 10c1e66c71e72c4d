// core.cpp: the Core's profile folder, lock and session file.
#include "core/core.h"

#include <system_error>

#include "platform/profile_folder.h"

namespace halyx {

Core::Core(const AppConfig& config)
    : config_(config), halyxPath_(config.dataDir / "halyx.json") {
  createPrivateDirectories(config_.dataDir);
  profileLock_ = lockProfileFolder(config_.dataDir);
}

Core::~Core() { unlockProfileFolder(profileLock_); }

bool Core::halyxFileExists() const {
  std::error_code error;
  return std::filesystem::exists(halyxPath_, error);
}

void Core::deleteSessionFile() const {
  std::error_code ignored;
  std::filesystem::remove(config_.dataDir / "session.bin", ignored);
}

void Core::logout() { deleteSessionFile(); }

}  // namespace halyx
