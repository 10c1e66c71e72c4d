// key_protection.h: the layers that wrap the 32-byte halyx key inside the halyx file's key record:
// the verification device, the PIN (Argon2id), the TPM and the outer seal ("bound" on this
// platform), plus the flag that asks for a presence check before unlocking.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/crypto/secret.h"
#include "platform/tpm.h"

namespace halyx {

// The verification device's public data as a key record keeps it.
struct VerifierRecord {
  Bytes ed;         // 32-byte Ed25519 public key
  Bytes x;          // 32-byte X25519 public key
  std::string id1;  // the three account ids reserved for the device: 32 lowercase hex characters
  std::string id2;
  std::string id3;
  std::string chip;  // the chip identifier: 16 characters
};

// Asks the verification device for the X25519 shared secret of its key "x" with the ephemeral
// public key it is given (32 bytes). Throws when the device is absent or refuses.
using DeviceFunction = std::function<SecretBytes(ByteView ephemeralPublicKey)>;

// The TPM key name of the halyx file at `halyxPath`: "HalyxDM-halyx-" followed by the hex of the
// first 8 bytes of the SHA-256 of its absolute path (UTF-8).
std::string tpmKeyName(const std::filesystem::path& halyxPath);

// Builds a new key record around `key` with fresh randomness: the device layer when `device` is
// given, the PIN layer when `pin` is not empty, the TPM layer when the TPM answers, and "bound".
// Throws std::runtime_error "verification device record is incomplete" for a malformed `device`,
// CryptoError "No TPM is available through the Linux TPM driver." when a TPM is required but
// absent, and the TPM layer's errors. Every intermediate copy of the key is wiped.
nlohmann::json wrapHalyxKey(ByteView key, const std::string& pin, bool hello,
                            const std::optional<VerifierRecord>& device,
                            const std::filesystem::path& halyxPath, const TpmConfig& tpm);

// Peels the layers of `record` from the outside in and returns the halyx key. Throws the text of
// the first layer that does not open ("wrong PIN", "insert verification device", the TPM's texts,
// ...) or the JSON reader's error for a missing or mistyped member; nothing is kept on failure.
// Argon2id costs above 10 passes or 1 GiB throw "halyx file asks for unreasonable PIN hashing
// costs" before any hashing.
SecretBytes unwrapHalyxKey(const nlohmann::json& record, const std::string& pin,
                           const DeviceFunction& device, const TpmConfig& tpm);

// The device record of a key record, or nothing when it has no "verifier". Mistyped members fail
// with the JSON reader's errors.
std::optional<VerifierRecord> verifierFromRecord(const nlohmann::json& record);

// One line naming the protections of `record`, from the innermost layer out, such as
// "PIN (Argon2id 256 MiB) + TPM 2.0 key (RSA-OAEP-SHA256, non-exportable) + owner-only file
// permissions (no OS key seal)".
std::string describeKeyRecord(const nlohmann::json& record);

}  // namespace halyx
