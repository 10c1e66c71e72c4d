// halyx_file.h: the profile's encrypted file "halyx.json": a clear header that says how the halyx
// key is protected, and the account state encrypted under a key derived from the halyx key. The
// HalyxFile holds the key while the account is unlocked. Only the Worker thread uses it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/crypto/secret.h"
#include "core/vault/key_protection.h"
#include "platform/file_stamp.h"
#include "platform/tpm.h"

namespace halyx {

// What the lock screen shows about a file before anything is decrypted.
struct HalyxFileFacts {
  bool hasPin = false;
  bool needsHello = false;
  bool hasVerifier = false;
  std::string savedName;
  std::optional<VerifierRecord> verifier;  // the board the key record is bound to
};

class HalyxFile {
 public:
  HalyxFile(std::filesystem::path path, TpmConfig tpm);
  ~HalyxFile();
  HalyxFile(const HalyxFile&) = delete;
  HalyxFile& operator=(const HalyxFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool exists() const;
  // The account counts as unlocked exactly while the key is held.
  bool isUnlocked() const { return !key_.empty(); }

  // Reads and checks the file. Throws std::runtime_error "cannot read halyx file" when it cannot
  // be opened, the JSON reader's parse error for bad syntax, and "unsupported halyx version"
  // unless it is an object whose "v" is the number 1. Changes nothing.
  nlohmann::json readHeader() const;

  // Makes a new halyx key, wraps it and writes the first body. Throws "an account already exists
  // in this profile" (touching nothing) when the file exists; on any failure the key is dropped.
  // Returns what the first save returns.
  bool create(const nlohmann::json& state, const std::string& pin, bool hello,
              const std::optional<VerifierRecord>& device);

  // Unwraps the key and decrypts the body, returning the account state's JSON text. On any failure
  // the account is left locked and the file untouched; a body that does not authenticate throws
  // CryptoError "halyx body failed authentication (tampered or corrupted)". A key record without a
  // TPM layer gains one in memory when a TPM answers now; the next save writes it.
  SecretBytes open(const std::string& pin, const DeviceFunction& device = {});

  // Encrypts `state` under a fresh salt and nonce and replaces the file. Throws "halyx locked"
  // without the key and "halyx header is missing" before a header exists. Returns false when the
  // new file is in place but its folder could not be synced, so it may not yet be on disk.
  bool save(const nlohmann::json& state);
  // The same with the state's JSON text already written (compact, members in ascending order).
  bool saveText(ByteView stateText);

  // Wipes and drops the key; the header stays.
  void lock();

  // Questions answered from the file on disk, without the key.
  std::string savedName() const;
  bool needsHello() const;
  bool hasPin() const;
  bool hasVerifier() const;
  std::optional<VerifierRecord> deviceRecord() const;

  // The lock screen's facts, parsed once per change of the file on disk (by inode, size and
  // times) however often they are asked for. A file that cannot be read gives the defaults.
  HalyxFileFacts lockedFacts();

  // Replaces the in-memory key record by a fresh wrap of the held key with `pin` and `hello`, the
  // device record on disk kept. Throws "halyx locked" without the key. The caller saves.
  void rewrap(const std::string& pin, bool hello);

  // The active protections in one line while unlocked; the empty text while locked.
  std::string describeProtection() const;

 private:
  HalyxFileFacts readFacts() const;

  std::filesystem::path path_;
  TpmConfig tpm_;
  SecretBytes key_;
  nlohmann::json header_;
  std::optional<FileStamp> factsStamp_;
  HalyxFileFacts facts_;
};

}  // namespace halyx
