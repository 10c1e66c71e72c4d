// data_dir.h: a service's data folder (owner-only, 0700) and the files in it (0600): the
// Ed25519 signing key that clients pin, created at first start.
#pragma once

#include <filesystem>

#include "core/crypto/sign.h"

namespace halyx {

// Creates the folder when missing and makes it owner-only. Throws std::runtime_error.
void prepareDataDir(const std::filesystem::path& dir);

// The signing key kept in "signing.key" (the base64 of its 32-byte seed), created with mode 0600
// when missing. Throws std::runtime_error for a file that cannot be read or is damaged.
Ed25519KeyPair loadOrCreateSigningKey(const std::filesystem::path& dir);

}  // namespace halyx
