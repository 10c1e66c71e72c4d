// tpm.h: the TPM 2.0 that wraps the halyx key. Each key name stands for an RSA-2048,
// decrypt-only, non-exportable key under the TPM's storage primary; its TPM-wrapped blobs are kept
// in a folder of their own (useless without that TPM). Every failure is a CryptoError with the
// text the user sees.
#pragma once

#include <filesystem>
#include <string>

#include "core/crypto/secret.h"

namespace halyx {

// How this run reaches its TPM.
struct TpmConfig {
  std::string tcti = "none";           // TCTI configuration; "none" (or empty) switches the TPM off
  std::filesystem::path keyDir;        // where the key blobs live (owner-only)
  bool required = false;               // a halyx without a TPM layer is refused
};

struct TpmSealed {
  Bytes ciphertext;  // one RSA-2048 block
  std::string oaep;  // "SHA256" or "SHA1": the OAEP hash that worked
};

// The TCTI used when none is configured: the kernel's resource manager when this machine has one,
// else "none".
std::string defaultTpmTcti();

// True when the TPM answers through the configured TCTI.
bool tpmAvailable(const TpmConfig& config);

// Encrypts `data` to the key `name`, creating the key (and its blob file) at its first use. A blob
// that exists for a name is always reused, never replaced. Throws CryptoError "TPM key
// unavailable" when the key can neither be loaded nor created and "TPM encrypt failed" when OAEP
// with SHA-256 and with SHA-1 both fail; an unreachable TPM gives a text naming the TCTI and the
// cause.
TpmSealed tpmSeal(const TpmConfig& config, const std::string& name, ByteView data);

// Decrypts `ciphertext` with the key `name` and the OAEP hash `oaep` ("SHA1" exactly, else
// SHA-256). Throws CryptoError "TPM key not found (halyx belongs to a different PC or user)"
// when the TPM answers but the key's blob is missing or does not load, "TPM decrypt failed" when
// the decryption fails, and a text naming the TCTI and the cause when the TPM cannot be reached.
SecretBytes tpmUnseal(const TpmConfig& config, const std::string& name, ByteView ciphertext,
                      const std::string& oaep);

}  // namespace halyx
