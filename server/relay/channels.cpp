// channels.cpp: the channels of a community: adding one (every member reads and types in it until
// its access says otherwise), deleting one with its wraps and messages, and replacing the role
// access of one. A change of access always leaves the channel stale, so that its next key is made
// for exactly the readers the new access names; "Reset channel key" relies on that.
#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "core/wire/json_fields.h"
#include "server/common/api.h"
#include "server/relay/community_calls.h"
#include "server/relay/community_rules.h"
#include "server/relay/relay_api.h"

namespace halyx {
namespace {

// Finds the id of the first role flagged as everyone's; when the community has no such role the
// result is an empty id rather than a refusal.
std::string everyoneRoleOf(const StoredCommunity& community) {
  const auto everyone = std::find_if(community.roles.begin(), community.roles.end(),
                                     [](const StoredRole& role) { return role.everyone; });
  return everyone == community.roles.end() ? std::string() : everyone->id;
}

// Keeps the two failures apart so that putChannelAccess can answer a badly formed body with 400
// and a role the community lacks with 404.
enum class AccessRead { Good, Malformed, UnknownRole };

// {"access": [{"role", "see", "type"}, ...]} naming each role of the community at most once.
AccessRead readAccess(const std::string& text, const StoredCommunity& community, std::vector<StoredRoleAccess>& out) {
  // Anything but a JSON object holding an "access" array is malformed; an empty array reads as
  // Good and leaves the channel with no access entries.
  const auto body = parseJsonObject(text);
  if (!body || !body->contains("access") || !body->at("access").is_array()) return AccessRead::Malformed;
  // Holds every role id seen so far, so a second entry for the same role makes the whole body
  // malformed.
  std::set<std::string> named;
  for (const nlohmann::json& entry : body->at("access")) {
    if (!entry.is_object()) return AccessRead::Malformed;
    const auto role = wire::textField(entry, "role");
    const auto see = entry.find("see");
    const auto type = entry.find("type");
    // Both flags must be present and be real JSON booleans; a 1 or a "true" is refused, not
    // converted.
    if (!role || see == entry.end() || !see->is_boolean() || type == entry.end() || !type->is_boolean()) {
      return AccessRead::Malformed;
    }
    // Entries are checked in order and the first bad one decides the result. For [{A ok}, {X
    // unknown}, {malformed}] the answer is UnknownRole. `out` may already hold entries on failure;
    // the caller uses it only on Good.
    if (!named.insert(*role).second) return AccessRead::Malformed;
    if (roleById(community, *role) == nullptr) return AccessRead::UnknownRole;
    out.push_back({*role, see->get<bool>(), type->get<bool>()});
  }
  return AccessRead::Good;
}

}  // namespace

// Adds a channel. The caller needs the channel-management bit, the name must pass the community
// name rules, and no existing channel may have the same name under sameCommunityName.
TunnelAnswer RelayApi::postChannel(const ApiRequest& request) {
  std::lock_guard lock(communityMutex_);
  auto call = loadAsMember(store_, request.params.at(0), request.caller->mailbox);
  if (!call) return notFound();
  StoredCommunity& community = call->community;
  if ((permsOf(community, call->caller) & kManageChannels) == 0) return forbidden();
  const auto body = parseJsonObject(request.body);
  const auto name = body ? wire::textField(*body, "name") : std::nullopt;
  if (!name) return badRequest();
  // A missing or non-text name is a plain bad request; only a text that fails the name rules gets
  // the badName answer.
  if (!isCommunityNameText(*name)) return badName();
  const bool taken = std::any_of(community.channels.begin(), community.channels.end(),
                                 [&name](const StoredChannel& channel) { return sameCommunityName(channel.name, *name); });
  // The name clash is tested before the channel limit, so a full community still answers 409
  // channel_taken for a repeated name.
  if (taken) return errorAnswer(409, "channel_taken");
  if (community.channels.size() >= policy_.communities.channels) return communityFull();
  // Starts at generation 1 and not stale, with one access entry that lets the everyone role see
  // and type.
  const StoredChannel channel{freshCommunityId(), *name, 1, false, {{everyoneRoleOf(community), true, true}}};
  community.channels.push_back(channel);
  store_.saveCommunity(community, {});
  DeviceBook book(store_);
  // The answer carries gen and viewers so the creator can post wraps for generation 1 through
  // postChannelKeys, which accepts only the current generation.
  return jsonAnswer(200, {{"gen", channel.gen}, {"id", channel.id}, {"viewers", viewersJson(book, community, channel)}});
}

TunnelAnswer RelayApi::deleteChannel(const ApiRequest& request) {
  std::lock_guard lock(communityMutex_);
  auto call = loadAsMember(store_, request.params.at(0), request.caller->mailbox);
  if (!call) return notFound();
  StoredCommunity& community = call->community;
  const StoredChannel* channel = channelById(community, request.params.at(1));
  // A channel the caller cannot see answers 404, the same as a missing one, before the permission
  // check; a manager who cannot see it never gets 403.
  if (channel == nullptr || !seesChannel(community, *channel, call->caller)) return notFound();
  if ((permsOf(community, call->caller) & kManageChannels) == 0) return forbidden();
  // The id is copied first because `channel` points into the vector that the next line erases.
  const std::string id = channel->id;
  std::erase_if(community.channels, [&id](const StoredChannel& c) { return c.id == id; });
  store_.saveCommunity(community, {});
  return jsonAnswer(200, nlohmann::json::object());
}

TunnelAnswer RelayApi::putChannelAccess(const ApiRequest& request) {
  std::lock_guard lock(communityMutex_);
  auto call = loadAsMember(store_, request.params.at(0), request.caller->mailbox);
  if (!call) return notFound();
  StoredCommunity& community = call->community;
  StoredChannel* channel = channelById(community, request.params.at(1));
  // A channel the caller cannot see is refused with 404 before the permission check.
  if (channel == nullptr || !seesChannel(community, *channel, call->caller)) return notFound();
  if ((permsOf(community, call->caller) & kManageChannels) == 0) return forbidden();
  std::vector<StoredRoleAccess> access;
  const AccessRead read = readAccess(request.body, community, access);
  if (read == AccessRead::Malformed) return badRequest();
  if (read == AccessRead::UnknownRole) return notFound();
  // The new list replaces the old access whole; roles it leaves out lose their entries.
  channel->access = std::move(access);
  // Set even when the new access equals the old. postChannelMessage refuses a stale channel until
  // postChannelRotate posts generation gen+1, which clears the flag.
  channel->stale = true;
  store_.saveCommunity(community, {});
  return jsonAnswer(200, {{"stale", true}});
}

}  // namespace halyx
