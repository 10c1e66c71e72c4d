// profile_picture.h: the account's 32 × 32 picture, which the hosted relay keeps per username and
// hands to everyone, and the pictures of the other accounts read back from it. The operations are
// Core members (profile_picture.cpp); this is the reading of the relay's answer.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/crypto/secret.h"

namespace halyx {

// Bytes of one picture: 32 rows of 32 RGBA pixels, top row first.
inline constexpr std::size_t kProfilePictureBytes = 4096;

// The pictures of the answer to GET "/v1/profiles": each member of "avatars" whose name is a valid
// username and whose value is base64 of exactly 4096 bytes (other members are skipped). Nothing
// when "avatars" is missing or not an object; throws the JSON reader's error for a body that is
// not JSON.
std::optional<std::map<std::string, Bytes>> readProfilePictures(const std::string& body);

}  // namespace halyx
