// core.h: the account engine. It owns the profile's folder (and the lock that keeps a second
// process out of it) and everything the account does. Only the Worker thread calls it.
#pragma once

#include <filesystem>
#include <string>

#include "core/config.h"
#include "core/halyx_file.h"

namespace halyx {

class Core {
 public:
  // Creates the data directory with its parents (owner-only) and locks it for this process.
  // Throws std::runtime_error "This profile is already open in another Halyx DM window." when
  // another process has it, or a runtime error naming the folder when it cannot be created.
  explicit Core(const AppConfig& config);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  const AppConfig& config() const { return config_; }
  const std::filesystem::path& halyxPath() const { return halyxFile_.path(); }
  bool halyxFileExists() const { return halyxFile_.exists(); }
  // The profile's halyx file, which holds the halyx key while the account is open.
  HalyxFile& halyxFile() { return halyxFile_; }

  // Removes "session.bin" from the profile folder; login state is never kept on disk, so any
  // such file is stale. Failures are ignored.
  void deleteSessionFile() const;

  // Ends the session: removes "session.bin" and drops what the session held, the halyx key first.
  void logout();

  // The account is open exactly while the halyx file holds the key.
  bool isUnlocked() const { return halyxFile_.isUnlocked(); }

  // The active key protections in one line while unlocked; empty while locked.
  std::string keyProtectionSummary() const { return halyxFile_.describeProtection(); }

  // The periodic work the Worker's loop drives. The features behind it (device linking,
  // messaging, prekeys, forums and communities) live in their own files; until those exist there
  // is no link, and the work does nothing.
  bool isRevoked() const { return false; }
  bool hasPendingLink() const { return false; }
  bool pollLinkStatus(const std::string& /*linkSecret*/, bool /*linkFlag*/, bool /*quiet*/) {
    return false;
  }
  void fetchMessages(RelayKind /*kind*/) {}
  void rotateSignedPrekey() {}
  void refreshForumBoard(bool /*quiet*/) {}
  void refreshCommunities(bool /*quiet*/) {}

 private:
  AppConfig config_;
  int profileLock_ = -1;
  HalyxFile halyxFile_;
};

}  // namespace halyx
