// core.cpp: the Core's profile folder, lock, session file and halyx file.
#include "core/core.h"

#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/vault/secret_json.h"

#include "platform/profile_folder.h"

namespace halyx {
namespace {

// The account state nests about six levels deep; a body nested far deeper is refused before
// anything walks it.
constexpr int kMaxBodyDepth = 64;

}  // namespace

// Members are built in declaration order, so config_ already exists when halyxFile_ reads
// config_.dataDir. The opener copies the socket path, not the config.
Core::Core(const AppConfig& config)
    : config_(config),
      deviceOpener_([socket = config.board.emulatorSocket] { return openDevice(socket); }),
      halyxFile_(config_.dataDir / "halyx.json", config_.tpm) {
  relays_.statuses = initialRelayStatuses(config_);
  // The folder is created first, because the lock needs it; lockProfileFolder throws when another
  // process holds it.
  createPrivateDirectories(config_.dataDir);
  profileLock_ = lockProfileFolder(config_.dataDir);
}

Core::~Core() { unlockProfileFolder(profileLock_); }

void Core::deleteSessionFile() const {
  // The error_code overload means a missing file or a failed removal never throws.
  std::error_code ignored;
  std::filesystem::remove(config_.dataDir / "session.bin", ignored);
}

void Core::logout() {
  for (RelayToken& token : relays_.tokens) forgetToken(token);
  // Once the key is dropped, isUnlocked is false, so save would throw from here on; the model is
  // emptied next.
  halyxFile_.lock();
  resetState();
  resetRelayState();
  safetyNumberCache_.clear();
  envelopeKeys_.clear();
  communities_.clear();
  selectedChannel_.clear();
  board_ = ForumBoard{};
  avatars_.clear();
  avatarsFetchedAt_.reset();
  wipeString(publishedEmailToken_);
  relays_.wireLog.clear();
  deleteSessionFile();
}

void Core::save() {
  if (!isUnlocked()) throw std::runtime_error("halyx is locked");
  if (!halyxFile_.saveText(serializeState())) {
    // The alert only changes the model; it is written at the next save.
    addAlert("warn", "The halyx file was saved, but the system did not confirm that it is on the disk.");
  }
}

void Core::loadOpenedBody(const SecretBytes& body) {
  nlohmann::json parsed;
  try {
    // A body nested deeper than 64 levels is refused before loadState walks it.
    parsed = parseNestedJson(body, kMaxBodyDepth, "halyx body is nested too deeply");
    loadState(parsed);
  } catch (...) {
    wipeJson(parsed);
    halyxFile_.lock();
    resetState();
    throw;
  }
  // The parsed copy holds the account's secrets, so it is wiped once the model has taken them.
  wipeJson(parsed);
}

void Core::addAlert(std::string level, std::string text) {
  // Stamped with nowMillis at the moment it is added.
  halyx::addAlert(state_.alerts, std::move(level), std::move(text), nowMillis());
}

}  // namespace halyx
