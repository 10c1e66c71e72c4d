// core.h: the account engine. It owns the profile's folder (and the lock that keeps a second
// process out of it) and everything the account does. Only the Worker thread calls it.
#pragma once

#include <filesystem>
#include <string>

#include "core/account_state.h"
#include "core/config.h"
#include "core/crypto/secret.h"
#include "core/halyx_file.h"
#include "core/relay_state.h"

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

  // Ends the session: removes "session.bin", wipes the relay tokens, drops the halyx key and
  // empties the model.
  void logout();

  // The account is open exactly while the halyx file holds the key.
  bool isUnlocked() const { return halyxFile_.isUnlocked(); }

  // The account model. Every operation that changes it saves it.
  const AccountState& state() const { return state_; }
  AccountState& state() { return state_; }

  // The model as the body of the halyx file.
  SecretBytes serializeState() const { return halyx::serializeState(state_); }

  // Replaces the model with the content of `body`; on failure the model is unchanged.
  void loadState(const nlohmann::json& body) { state_ = halyx::loadState(body); }

  // The empty model of a profile without an open account.
  void resetState() { state_ = AccountState{}; }

  // Writes the model into the halyx file. Throws "halyx is locked" without the key.
  void save();

  // Loads the model from the body the halyx file just opened. When the body cannot be read or
  // loaded, locks the file and empties the model before the error goes on, so a half-loaded
  // account is never shown or saved over the file.
  void loadOpenedBody(const SecretBytes& body);

  // Appends to the alert log at the current time; the caller saves.
  void addAlert(std::string level, std::string text);

  // The active key protections in one line while unlocked; empty while locked.
  std::string keyProtectionSummary() const { return halyxFile_.describeProtection(); }

  // This device was removed from the account's device list.
  bool isRevoked() const { return state_.identity.revoked; }

  // The periodic work the Worker's loop drives. The features behind it (device linking,
  // messaging, prekeys, forums and communities) live in their own files; until those exist there
  // is no link, and the work does nothing.
  bool hasPendingLink() const { return false; }
  bool pollLinkStatus(const std::string& /*linkSecret*/, bool /*linkFlag*/, bool /*quiet*/) {
    return false;
  }
  void fetchMessages(RelayKind /*kind*/) {}
  void rotateSignedPrekey() {}
  void refreshForumBoard(bool /*quiet*/) {}
  void refreshCommunities(bool /*quiet*/) {}

  // Relay transport. The exchanges themselves (relay_http, relay_keys, relay_tunnel, relay_call,
  // publish_account) are free functions of the Core; it holds their memory-only state, and the
  // endpoints in which the Tor search records the proxy it found.
  RelayState& relays() { return relays_; }
  const RelayState& relays() const { return relays_; }
  RelayEndpoint& relayEndpoint(RelayKind kind) { return config_.relay(kind); }
  RelayEndpoint& mailEndpoint() { return config_.mail; }
  // After the account was published on `kind`: registers there again the records the relay
  // keeps beside the account.
  void reregisterAfterPublish(RelayKind kind);
  // The verification device's Ed25519 signature over a 32-byte digest. Throws "insert
  // verification device" when no device answers.
  Bytes signWithVerificationDevice(ByteView digest);

 private:
  AppConfig config_;
  int profileLock_ = -1;
  HalyxFile halyxFile_;
  AccountState state_;
  RelayState relays_;
};

}  // namespace halyx
