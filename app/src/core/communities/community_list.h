// community_list.h: reading the relay's community list and the viewers in its answers. Every
// element is checked; what fails a check is left out without failing the rest. Also the words a
// failed community call is shown in.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/communities/community.h"
#include "core/http/http.h"

namespace halyx {

// The "communities" member of a list answer (anything else gives an empty list). Each community
// keeps the invite code of its entry in `previous`, and each channel the messages of the channel
// with the same id there.
std::vector<Community> parseCommunities(const nlohmann::json& body, const std::vector<Community>& previous);

// One channel element; `previous` (may be null) lends its messages. The caller checks the id and
// name.
Channel parseChannel(const nlohmann::json& element, const Channel* previous);

// A "viewers" array: viewers with valid usernames, each with the devices whose id is valid and
// whose "dsk" is base64 of exactly 32 bytes.
std::vector<ChannelViewer> parseViewers(const nlohmann::json& viewers);

// The text a user sees for a failed community or channel call: a known error code in words,
// otherwise "Community: " and the relay's description.
std::string communityErrorText(const HttpResponse& response);

}  // namespace halyx
