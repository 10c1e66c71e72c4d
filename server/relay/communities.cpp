// communities.cpp: the relay's communities: the list each member reads, creating a community with
// its first channels, invites and joining by code, roles and their permission bits, members'
// roles, leaving and removing members, and deleting a community. Every change reads the community
// whole, checks the caller against community_rules.h and saves it whole.
#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/wire/json_fields.h"
#include "server/common/api.h"
#include "server/relay/community_calls.h"
#include "server/relay/community_rules.h"
#include "server/relay/relay_api.h"

namespace halyx {
namespace {

// The built-in roles and channels of a new community: everyone reads both channels, members who
// joined (the "Member" role) type in the first, and only "Announcer" types in the second.
constexpr const char* kEveryoneRole = "everyone";
// joiningRoles finds this role by its name and not by an id, so the joining role depends on this
// exact text.
constexpr const char* kMemberRole = "Member";
constexpr const char* kAnnouncerRole = "Announcer";
constexpr const char* kGeneralChannel = "general";
constexpr const char* kAnnouncementsChannel = "announcements";

// Unexpired invites one community keeps; a newer one pushes out the oldest.
constexpr std::size_t kMaxInvitesPerCommunity = 100;

// The community list must fit the tunnel's largest answer once escaped and padded; larger lists
// are refused rather than cut, since the client replaces its list with what it receives.
constexpr std::size_t kMaxCommunitiesAnswer = 6 * 1024 * 1024;

// The JSON texts a community answer lists.
nlohmann::json textList(const std::vector<std::string>& texts) { return texts; }

// Builds one channel's entry. "access" is the stored list, "see" the ids of roles with see set,
// "send" whether the caller may type, and "wrapped" the devices that hold a wrap for the current
// generation, so a viewer can tell which devices still need one.
nlohmann::json channelJson(Store& store, DeviceBook& book, const StoredCommunity& community,
                           const StoredChannel& channel, const StoredMember& caller) {
  nlohmann::json access = nlohmann::json::array();
  std::vector<std::string> see;
  for (const StoredRoleAccess& entry : channel.access) {
    access.push_back({{"role", entry.role}, {"see", entry.see}, {"type", entry.type}});
    if (entry.see) see.push_back(entry.role);
  }
  return {{"access", std::move(access)},
          {"gen", channel.gen},
          {"hidden", isHiddenChannel(community, channel)},
          {"id", channel.id},
          {"name", channel.name},
          {"see", textList(see)},
          {"send", typesInChannel(community, channel, caller)},
          {"stale", channel.stale},
          {"viewers", viewersJson(book, community, channel)},
          {"wrapped", textList(store.wrappedDevices(channel.id, channel.gen))}};
}

// One community as `caller` sees it: every role and member, and only the channels it receives.
nlohmann::json communityJson(Store& store, DeviceBook& book, const StoredCommunity& community,
                             const StoredMember& caller) {
  // Roles and members go out unfiltered; only channels pass through seesChannel below, so a caller
  // learns nothing about channels it cannot see.
  nlohmann::json roles = nlohmann::json::array();
  for (const StoredRole& role : community.roles) {
    roles.push_back({{"everyone", role.everyone}, {"id", role.id}, {"name", role.name}, {"perms", role.perms}});
  }
  nlohmann::json members = nlohmann::json::array();
  // Filled by matching each member's mailbox against the community's owner; if no member matches,
  // "owner" is sent as an empty text.
  std::string owner;
  for (const StoredMember& member : community.members) {
    const bool isOwner = member.mailbox == community.owner;
    if (isOwner) owner = member.user;
    members.push_back({{"owner", isOwner}, {"roles", textList(member.roles)}, {"user", member.user}});
  }
  nlohmann::json channels = nlohmann::json::array();
  for (const StoredChannel& channel : community.channels) {
    if (seesChannel(community, channel, caller)) channels.push_back(channelJson(store, book, community, channel, caller));
  }
  return {{"channels", std::move(channels)}, {"id", community.id},     {"members", std::move(members)},
          {"name", community.name},          {"owner", owner},         {"perms", permsOf(community, caller)},
          {"roles", std::move(roles)},       {"ts", community.createdAt}};
}

// Each call draws a fresh id, so two roles never share one even when their names match.
StoredRole newRole(const std::string& name, int perms, bool everyone) {
  return {freshCommunityId(), name, perms, everyone};
}

// Every new channel starts at generation 1 and not stale, like the one postChannel adds.
StoredChannel newChannel(const std::string& name, std::vector<StoredRoleAccess> access) {
  return {freshCommunityId(), name, 1, false, std::move(access)};
}

// All three built-in roles start with no permission bits. The owner is the only member and holds
// just the Member role, so the owner can type in general but not in announcements.
StoredCommunity newCommunity(const std::string& name, const StoredAccount& owner, std::int64_t now) {
  const StoredRole everyone = newRole(kEveryoneRole, 0, true);
  const StoredRole member = newRole(kMemberRole, 0, false);
  const StoredRole announcer = newRole(kAnnouncerRole, 0, false);
  // Members and channels start empty and are filled below. The owner field stores the mailbox that
  // deleteCommunity and deleteMember compare against.
  StoredCommunity community{freshCommunityId(), name, owner.mailbox, now, {everyone, member, announcer}, {}, {}};
  community.members.push_back({owner.mailbox, owner.user, {member.id}});
  community.channels.push_back(newChannel(kGeneralChannel, {{everyone.id, true, false}, {member.id, true, true}}));
  community.channels.push_back(
      newChannel(kAnnouncementsChannel, {{everyone.id, true, false}, {announcer.id, true, true}}));
  return community;
}

// The role a member who joins by code receives, when the community still has it.
std::vector<std::string> joiningRoles(const StoredCommunity& community) {
  // Only a non-everyone role named exactly "Member" matches, and the first match wins. With none,
  // the joiner holds no explicit role and gets only what the everyone role grants.
  for (const StoredRole& role : community.roles) {
    if (!role.everyone && role.name == kMemberRole) return {role.id};
  }
  return {};
}

// A permission value: a combination of the three bits and nothing else.
std::optional<int> permsIn(const nlohmann::json& body) {
  const auto perms = wire::int64Field(body, "perms");
  // Negative values are refused first. Then any bit outside kAllCommunityPerms refuses the value,
  // so the narrowing to int below cannot lose bits.
  if (!perms || *perms < 0 || (*perms & ~static_cast<std::int64_t>(kAllCommunityPerms)) != 0) return std::nullopt;
  return static_cast<int>(*perms);
}

// Looks a member up by username, not mailbox, since routes name members by username; the first
// match wins.
StoredMember* memberNamed(StoredCommunity& community, const std::string& user) {
  const auto found = std::find_if(community.members.begin(), community.members.end(),
                                  [&user](const StoredMember& m) { return m.user == user; });
  return found == community.members.end() ? nullptr : &*found;
}

}  // namespace

TunnelAnswer RelayApi::getCommunities(const ApiRequest& request) {
  DeviceBook book(store_);
  nlohmann::json list = nlohmann::json::array();
  // Goes over the index of communities for the caller's mailbox. An id whose community no longer
  // loads, or whose member list lacks the caller, is skipped silently.
  for (const std::string& id : store_.communitiesOf(request.caller->mailbox)) {
    const auto community = store_.community(id);
    const StoredMember* caller = community ? memberByMailbox(*community, request.caller->mailbox) : nullptr;
    if (caller != nullptr) list.push_back(communityJson(store_, book, *community, *caller));
  }
  TunnelAnswer answer = jsonAnswer(200, {{"communities", std::move(list)}});
  // Measured on the serialized body, so the whole list is refused with 413 rather than sent in
  // part.
  if (answer.body.size() > kMaxCommunitiesAnswer) return errorAnswer(413, "too_large");
  return answer;
}

// Creates a community owned by the caller, with the built-in roles and channels from newCommunity.
TunnelAnswer RelayApi::postCommunity(const ApiRequest& request) {
  const auto body = parseJsonObject(request.body);
  const auto name = body ? wire::textField(*body, "name") : std::nullopt;
  if (!name) return badRequest();
  if (!isCommunityNameText(*name)) return badName();
  const auto account = store_.account(request.caller->mailbox);
  // An account without a username cannot own or join, since members are listed and addressed by
  // username.
  if (!account || account->user.empty()) return errorAnswer(403, "no_username");
  // The lock is taken after the request is parsed, so counting the caller's communities and saving
  // the new one happen under it; two concurrent creates cannot both pass the perAccount limit.
  std::lock_guard lock(communityMutex_);
  if (store_.communitiesOf(account->mailbox).size() >= policy_.communities.perAccount) {
    return errorAnswer(409, "too_many_communities");
  }
  const StoredCommunity community = newCommunity(*name, *account, request.now);
  store_.saveCommunity(community, {});
  DeviceBook book(store_);
  nlohmann::json channels = nlohmann::json::array();
  // Each new channel's generation and viewers come back so the creator can post the first wraps at
  // once.
  for (const StoredChannel& channel : community.channels) {
    channels.push_back({{"gen", channel.gen}, {"id", channel.id}, {"viewers", viewersJson(book, community, channel)}});
  }
  return jsonAnswer(200, {{"channels", std::move(channels)}, {"id", community.id}});
}

// A member who is already in the community gets its id again without using the invite up.
TunnelAnswer RelayApi::joinCommunity(const ApiRequest& request) {
  const auto body = parseJsonObject(request.body);
  const auto code = body ? wire::textField(*body, "code") : std::nullopt;
  if (!code) return badRequest();
  const auto account = store_.account(request.caller->mailbox);
  if (!account || account->user.empty()) return errorAnswer(403, "no_username");
  std::lock_guard lock(communityMutex_);
  const auto invite = store_.invite(*code, request.now);
  auto community = invite ? store_.community(invite->community) : std::nullopt;
  if (!community) return notFound();
  // An existing member gets the id back before any limit or invite-use check, so repeating a join
  // never fails and never spends a use.
  if (memberByMailbox(*community, account->mailbox) != nullptr) return jsonAnswer(200, {{"id", community->id}});
  // Both limits are checked before useInvite, so a refused join leaves the invite's uses
  // untouched.
  if (store_.communitiesOf(account->mailbox).size() >= policy_.communities.perAccount) {
    return errorAnswer(409, "too_many_communities");
  }
  if (community->members.size() >= policy_.communities.members) return communityFull();
  // The invite can fail here even after it was found, for example when its uses are gone; that is
  // answered as 404, the same as an unknown code.
  if (!store_.useInvite(*code, request.now)) return notFound();
  // Joining leaves every channel's generation as it is. The current key reaches the newcomer's
  // devices when a viewer posts wraps through postChannelKeys.
  community->members.push_back({account->mailbox, account->user, joiningRoles(*community)});
  store_.saveCommunity(*community, {});
  return jsonAnswer(200, {{"id", community->id}});
}

TunnelAnswer RelayApi::deleteCommunity(const ApiRequest& request) {
  std::lock_guard lock(communityMutex_);
  const auto call = loadAsMember(store_, request.params.at(0), request.caller->mailbox);
  if (!call) return notFound();
  // Only the owner, matched by mailbox, may delete; any other member gets 403.
  if (call->caller.mailbox != call->community.owner) return forbidden();
  store_.deleteCommunity(call->community.id);
  return jsonAnswer(200, nlohmann::json::object());
}

// Does not take communityMutex_, because it only reads the community and writes an invite, never
// saving the community.
TunnelAnswer RelayApi::postInvite(const ApiRequest& request) {
  const auto call = loadAsMember(store_, request.params.at(0), request.caller->mailbox);
  if (!call) return notFound();
  if ((permsOf(call->community, call->caller) & kInviteAndRemove) == 0) return forbidden();
  // Expiry and use count come from policy. putInvite enforces the per-community cap of
  // kMaxInvitesPerCommunity.
  const StoredInvite invite{freshInviteCode(), call->community.id, request.now + policy_.communities.inviteLifetimeMs,
                            policy_.communities.inviteUses};
  store_.putInvite(invite, kMaxInvitesPerCommunity, request.now);
  return jsonAnswer(200, {{"code", invite.code}});
}

TunnelAnswer RelayApi::postRole(const ApiRequest& request) {
  std::lock_guard lock(communityMutex_);
  auto call = loadAsMember(store_, request.params.at(0), request.caller->mailbox);
  if (!call) return notFound();
  if ((permsOf(call->community, call->caller) & kManageRoles) == 0) return forbidden();
  const auto body = parseJsonObject(request.body);
  const auto name = body ? wire::textField(*body, "name") : std::nullopt;
  // Perms are parsed even when the name is missing; both must be valid, or the answer is 400.
  const auto perms = body ? permsIn(*body) : std::nullopt;
  if (!name || !perms) return badRequest();
  if (!isCommunityNameText(*name)) return badName();
  StoredCommunity& community = call->community;
  const bool taken = std::any_of(community.roles.begin(), community.roles.end(),
                                 [&name](const StoredRole& role) { return sameCommunityName(role.name, *name); });
  // A name clash under sameCommunityName is reported before the role limit, as with channels.
  if (taken) return errorAnswer(409, "role_taken");
  if (community.roles.size() >= policy_.communities.roles) return communityFull();
  // A role made here is never the everyone role, so a community keeps the everyone role that
  // newCommunity made.
  const StoredRole role = newRole(*name, *perms, false);
  community.roles.push_back(role);
  store_.saveCommunity(community, {});
  return jsonAnswer(200, {{"id", role.id}});
}

TunnelAnswer RelayApi::putRole(const ApiRequest& request) {
  std::lock_guard lock(communityMutex_);
  auto call = loadAsMember(store_, request.params.at(0), request.caller->mailbox);
  if (!call) return notFound();
  if ((permsOf(call->community, call->caller) & kManageRoles) == 0) return forbidden();
  // Matches by role id, and any role may change, the everyone role included.
  auto role = std::find_if(call->community.roles.begin(), call->community.roles.end(),
                           [&request](const StoredRole& r) { return r.id == request.params.at(1); });
  if (role == call->community.roles.end()) return notFound();
  const auto body = parseJsonObject(request.body);
  const auto perms = body ? permsIn(*body) : std::nullopt;
  if (!perms) return badRequest();
  // Only the permission bits change; name and everyone flag stay.
  role->perms = *perms;
  store_.saveCommunity(call->community, {});
  return jsonAnswer(200, nlohmann::json::object());
}

TunnelAnswer RelayApi::postMemberRole(const ApiRequest& request) {
  std::lock_guard lock(communityMutex_);
  auto call = loadAsMember(store_, request.params.at(0), request.caller->mailbox);
  if (!call) return notFound();
  StoredCommunity& community = call->community;
  if ((permsOf(community, call->caller) & kManageRoles) == 0) return forbidden();
  StoredMember* member = memberNamed(community, request.params.at(1));
  if (member == nullptr) return notFound();
  const auto body = parseJsonObject(request.body);
  const auto roleId = body ? wire::textField(*body, "role") : std::nullopt;
  if (!roleId) return badRequest();
  const StoredRole* role = roleById(community, *roleId);
  if (role == nullptr) return notFound();
  // The everyone role cannot be given explicitly and answers 400, not 404.
  if (role->everyone) return badRequest();
  // Adding a role the member already holds answers 200 without saving, so repeating the call
  // changes nothing.
  if (std::find(member->roles.begin(), member->roles.end(), *roleId) == member->roles.end()) {
    member->roles.push_back(*roleId);
    store_.saveCommunity(community, {});
  }
  return jsonAnswer(200, nlohmann::json::object());
}

TunnelAnswer RelayApi::deleteMemberRole(const ApiRequest& request) {
  std::lock_guard lock(communityMutex_);
  auto call = loadAsMember(store_, request.params.at(0), request.caller->mailbox);
  if (!call) return notFound();
  // The unchanged copy lets markChannelsLosingReaders compare readers before and after the
  // removal.
  const StoredCommunity before = call->community;
  StoredCommunity& community = call->community;
  if ((permsOf(community, call->caller) & kManageRoles) == 0) return forbidden();
  StoredMember* member = memberNamed(community, request.params.at(1));
  // An unknown member or a role id the community lacks answers 404. A known role that the member
  // does not hold answers 200 with nothing saved.
  if (member == nullptr || roleById(community, request.params.at(2)) == nullptr) return notFound();
  // std::erase returns how many entries it removed; only a real removal marks channels and saves.
  if (std::erase(member->roles, request.params.at(2)) > 0) {
    markChannelsLosingReaders(before, community);
    store_.saveCommunity(community, {});
  }
  return jsonAnswer(200, nlohmann::json::object());
}

// Anyone may leave; removing someone else takes "Invite and remove". Nobody removes the owner,
// who deletes the community instead.
TunnelAnswer RelayApi::deleteMember(const ApiRequest& request) {
  std::lock_guard lock(communityMutex_);
  auto call = loadAsMember(store_, request.params.at(0), request.caller->mailbox);
  if (!call) return notFound();
  const StoredCommunity before = call->community;
  StoredCommunity& community = call->community;
  const std::string& user = request.params.at(1);
  // Leaving is decided by comparing usernames, so naming oneself needs no permission bit.
  const bool leaving = user == call->caller.user;
  // The permission check comes before the target lookup, so a caller without the bit gets 403 even
  // for a user who is not a member.
  if (!leaving && (permsOf(community, call->caller) & kInviteAndRemove) == 0) return forbidden();
  const StoredMember* target = memberByUser(community, user);
  if (target == nullptr) return notFound();
  // Also stops the owner from leaving; the owner can only delete the community.
  if (target->mailbox == community.owner) return forbidden();
  const std::string mailbox = target->mailbox;
  // Removes by mailbox, taken from the username lookup above, so every entry with that mailbox
  // goes.
  std::erase_if(community.members, [&mailbox](const StoredMember& m) { return m.mailbox == mailbox; });
  // Compares against the copy made before the removal, so each channel the removed member could
  // read is marked as losing a reader before the save.
  markChannelsLosingReaders(before, community);
  store_.saveCommunity(community, {});
  return jsonAnswer(200, nlohmann::json::object());
}

}  // namespace halyx
