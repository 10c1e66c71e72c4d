// record_shape.h: the relay keeps signed records exactly as they were sent (the signature covers
// the payload bytes, so nothing may be stripped), which makes it refuse every record that carries
// a member its format does not define, or that is larger than such a record can be.
#pragma once

#include <cstddef>

#include "core/wire/signed_blob.h"

namespace halyx {

// The largest payloads, in bytes of JSON text: ten devices with 64-character names fit a list.
constexpr std::size_t kMaxDeviceListPayload = 4096;
constexpr std::size_t kMaxPrekeyPayload = 512;

// Whether a signed device list and its device entries hold only the members of their format and
// the payload fits kMaxDeviceListPayload. Says nothing about the signature or the values.
bool hasDeviceListShape(const nlohmann::json& blob);

// The same for a prekey bundle and kMaxPrekeyPayload.
bool hasPrekeyBundleShape(const nlohmann::json& blob);

}  // namespace halyx
