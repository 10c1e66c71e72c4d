// community_list.cpp: the community list parser and the error words.
#include "core/communities/community_list.h"

#include <limits>
#include <map>
#include <utility>

#include "core/account/names.h"
#include "core/communities/community_relay.h"
#include "core/crypto/encoding.h"
#include "core/relay/relay_error.h"

namespace halyx {
namespace {

using nlohmann::json;

constexpr std::size_t kDeviceKeySize = 32;

int permsOf(const json& object) {
  const std::int64_t perms = answerInteger(object, "perms", 0);
  // A value outside int range, negative or above INT_MAX, becomes 0 (no permission bits) instead
  // of being truncated.
  return perms < 0 || perms > std::numeric_limits<int>::max() ? 0 : static_cast<int>(perms);
}

// The elements of `object`'s array member `name` (none when it is missing or not an array).
const json& arrayOf(const json& object, const char* name) {
  // A static empty array lets a missing or non-array member be returned by reference without
  // building a temporary.
  static const json kEmpty = json::array();
  const auto found = object.find(name);
  return found != object.end() && found->is_array() ? *found : kEmpty;
}

std::vector<std::string> textsOf(const json& object, const char* name) {
  std::vector<std::string> texts;
  for (const json& element : arrayOf(object, name)) {
    // Elements that are not strings are skipped silently.
    if (element.is_string()) texts.push_back(element.get<std::string>());
  }
  return texts;
}

std::optional<Bytes> deviceKeyOf(const json& device) {
  const auto found = device.find("dsk");
  if (found == device.end() || !found->is_string()) return std::nullopt;
  try {
    Bytes key = base64Decode(found->get_ref<const std::string&>());
    // A key of the wrong length and text that is not base64 both give nothing.
    if (key.size() == kDeviceKeySize) return key;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::vector<CommunityRole> parseRoles(const json& community) {
  std::vector<CommunityRole> roles;
  for (const json& element : arrayOf(community, "roles")) {
    if (!element.is_object()) continue;
    CommunityRole role{answerText(element, "id"), answerText(element, "name"), permsOf(element), answerFlag(element, "everyone")};
    // A role needs a valid id and a non-empty name. The name is not held to isValidCommunityName
    // here.
    if (isValidMailboxCode(role.id) && !role.name.empty()) roles.push_back(std::move(role));
  }
  return roles;
}

std::vector<CommunityMember> parseMembers(const json& community) {
  std::vector<CommunityMember> members;
  for (const json& element : arrayOf(community, "members")) {
    if (!element.is_object()) continue;
    CommunityMember member{answerText(element, "user"), answerFlag(element, "owner"), textsOf(element, "roles")};
    // Role ids on a member are kept as given and are not checked against the parsed roles.
    if (isValidUsername(member.user)) members.push_back(std::move(member));
  }
  return members;
}

std::vector<RoleAccess> parseAccess(const json& channel) {
  std::vector<RoleAccess> access;
  for (const json& element : arrayOf(channel, "access")) {
    if (!element.is_object()) continue;
    RoleAccess entry{answerText(element, "role"), answerFlag(element, "see"), answerFlag(element, "type")};
    if (isValidMailboxCode(entry.role)) access.push_back(std::move(entry));
  }
  return access;
}

const Channel* channelIn(const Community* community, const std::string& id) {
  if (community == nullptr) return nullptr;
  for (const Channel& channel : community->channels) {
    if (channel.id == id) return &channel;
  }
  return nullptr;
}

Community parseCommunity(const json& element, const Community* previous) {
  Community community;
  community.id = answerText(element, "id");
  community.name = answerText(element, "name");
  community.owner = answerText(element, "owner");
  community.perms = permsOf(element);
  community.ts = answerInteger(element, "ts", 0);
  // The invite code lives only on this side, so it is carried over from the previous entry with
  // the same id.
  if (previous != nullptr) community.inviteCode = previous->inviteCode;
  community.roles = parseRoles(element);
  community.members = parseMembers(element);
  for (const json& channelJson : arrayOf(element, "channels")) {
    if (!channelJson.is_object()) continue;
    // The previous channel with the same id lends its messages to the new entry.
    Channel channel = parseChannel(channelJson, channelIn(previous, answerText(channelJson, "id")));
    // A channel with an invalid id or name is dropped while the rest of the community is kept.
    if (isValidMailboxCode(channel.id) && isValidCommunityName(channel.name)) {
      community.channels.push_back(std::move(channel));
    }
  }
  return community;
}

}  // namespace

std::vector<ChannelViewer> parseViewers(const json& viewers) {
  std::vector<ChannelViewer> out;
  if (!viewers.is_array()) return out;
  for (const json& element : viewers) {
    if (!element.is_object()) continue;
    ChannelViewer viewer{answerText(element, "user"), {}};
    // A viewer whose username fails the check is dropped along with all its devices.
    if (!isValidUsername(viewer.user)) continue;
    for (const json& device : arrayOf(element, "devices")) {
      if (!device.is_object()) continue;
      std::string id = answerText(device, "id");
      auto key = deviceKeyOf(device);
      // Devices failing the id or key check are dropped one by one. A viewer left with none is
      // still kept, with an empty device list.
      if (isValidMailboxCode(id) && key) viewer.devices.push_back({std::move(id), std::move(*key)});
    }
    out.push_back(std::move(viewer));
  }
  return out;
}

Channel parseChannel(const json& element, const Channel* previous) {
  Channel channel;
  if (!element.is_object()) return channel;
  channel.id = answerText(element, "id");
  channel.name = answerText(element, "name");
  // A missing generation, or one below 1, becomes 1.
  channel.gen = answerInteger(element, "gen", 1);
  if (channel.gen < 1) channel.gen = 1;
  channel.stale = answerFlag(element, "stale");
  channel.send = answerFlag(element, "send");
  channel.hidden = answerFlag(element, "hidden");
  channel.access = parseAccess(element);
  channel.see = textsOf(element, "see");
  channel.wrapped = textsOf(element, "wrapped");
  // Without a "viewers" member the channel has no viewers, and parseViewers also gives none for a
  // non-array.
  if (const auto viewers = element.find("viewers"); viewers != element.end()) channel.viewers = parseViewers(*viewers);
  // Carrying the messages keeps the open channel's text on screen across a refresh until the next
  // fetch replaces it.
  if (previous != nullptr) channel.messages = previous->messages;
  return channel;
}

std::vector<Community> parseCommunities(const json& body, const std::vector<Community>& previous) {
  // Previous communities are indexed by id. With duplicate ids, emplace keeps the first.
  std::map<std::string, const Community*> before;
  for (const Community& community : previous) before.emplace(community.id, &community);
  std::vector<Community> communities;
  // A body that is not an object gives an empty list. Assigned by a refresh, this leaves no
  // communities.
  if (!body.is_object()) return communities;
  for (const json& element : arrayOf(body, "communities")) {
    if (!element.is_object()) continue;
    const std::string id = answerText(element, "id");
    if (!isValidMailboxCode(id) || !isValidUsername(answerText(element, "owner")) ||
        !isValidCommunityName(answerText(element, "name"))) {
      continue;
    }
    const auto old = before.find(id);
    communities.push_back(parseCommunity(element, old == before.end() ? nullptr : old->second));
  }
  return communities;
}

std::string communityErrorText(const HttpResponse& response) {
  static const std::pair<const char*, const char*> kWords[] = {
      {"forbidden", "You do not have a role that can do that."},
      {"not_found", "That channel is hidden from this account."},
      {"stale", "This channel is locked until a manager resets the key."},
      {"no_key", "The channel key is not on this PC yet."},
      {"no_username", "This account is not on the relay yet. Wait a moment and try again."},
      {"role_taken", "That role already exists."},
      {"channel_taken", "That channel already exists."},
      {"community_full", "This community is full."},
      {"bad_name", "Use 3-32 letters, numbers, spaces, or hyphens."},
  };
  const std::string description = describeRelayError(response);
  for (const auto& [code, words] : kWords) {
    // Prefix match, first entry in table order wins. A description beginning with "stale" gives
    // the locked-channel words.
    if (description.starts_with(code)) return words;
  }
  // An unknown code falls back to the relay's own description behind a fixed prefix.
  return "Community: " + description;
}

}  // namespace halyx
