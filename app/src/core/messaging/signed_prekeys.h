// signed_prekeys.h: this device's signed prekeys (newest first, at most 4) and their weekly
// rotation. Older prekeys stay for a while so that first messages sent to them late still open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/wire/prekey_bundle.h"

namespace halyx {

constexpr std::int64_t kSignedPrekeyLifetimeMs = 604800000;  // 7 days
constexpr std::size_t kMaxSignedPrekeys = 4;

// A fresh X25519 prekey with this id and creation time (milliseconds since the Unix epoch).
SignedPrekey makeSignedPrekey(std::uint32_t id, std::int64_t created);

// When the newest prekey is at least 7 days old at `now`, puts a new one in front (newest id + 1,
// created `now`), drops the oldest beyond 4 and returns true. Returns false and changes nothing
// for an empty list or a newest prekey that is younger (or dated after `now`).
bool rotateSignedPrekeys(std::vector<SignedPrekey>& prekeys, std::int64_t now);

}  // namespace halyx
