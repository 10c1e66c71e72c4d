// community_rules.cpp: permission bits, channel readers and writers, names and staleness.
#include "server/relay/community_rules.h"

#include <algorithm>
#include <set>

namespace halyx {
namespace {

// Only A to Z change; every other byte, non-ASCII ones included, passes through unchanged, so the
// comparison does not depend on the locale.
char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII only: each byte of a multi-byte UTF-8 character fails, so such names are refused.
bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ' ';
}

// The everyone role is held by every member, whatever member.roles lists.
bool holdsRole(const StoredMember& member, const StoredRole& role) {
  return role.everyone || std::find(member.roles.begin(), member.roles.end(), role.id) != member.roles.end();
}

// Whether one of the member's roles has `right` on the channel.
bool roleGrants(const StoredCommunity& community, const StoredChannel& channel, const StoredMember& member,
                bool StoredRoleAccess::*right) {
  // `right` selects the see or type flag of each access entry; an entry naming a role missing from
  // community.roles grants nothing.
  return std::any_of(channel.access.begin(), channel.access.end(), [&](const StoredRoleAccess& access) {
    const StoredRole* role = roleById(community, access.role);
    return access.*right && role != nullptr && holdsRole(member, *role);
  });
}

std::set<std::string> viewerMailboxes(const StoredCommunity& community, const StoredChannel& channel) {
  std::set<std::string> mailboxes;
  for (const StoredMember* viewer : viewersOf(community, channel)) mailboxes.insert(viewer->mailbox);
  return mailboxes;
}

}  // namespace

// Checks run in order: length in bytes, then characters, then no double space; "ab" fails the
// length and "a  b" the last check.
bool isCommunityNameText(std::string_view name) {
  if (name.size() < 3 || name.size() > 32) return false;
  if (!std::all_of(name.begin(), name.end(), isNameCharacter)) return false;
  return name.find("  ") == std::string_view::npos;
}

bool sameCommunityName(std::string_view a, std::string_view b) {
  // The size check comes first, so std::equal never reads past the end of b; "Gen-1" and "gen-1"
  // match.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lowered(x) == lowered(y);
         });
}

const StoredMember* memberByMailbox(const StoredCommunity& community, const std::string& mailbox) {
  const auto found = std::find_if(community.members.begin(), community.members.end(),
                                  [&mailbox](const StoredMember& m) { return m.mailbox == mailbox; });
  // Points into community.members at the first match; the pointer is valid only while that vector
  // is unchanged.
  return found == community.members.end() ? nullptr : &*found;
}

const StoredMember* memberByUser(const StoredCommunity& community, const std::string& user) {
  const auto found = std::find_if(community.members.begin(), community.members.end(),
                                  [&user](const StoredMember& m) { return m.user == user; });
  return found == community.members.end() ? nullptr : &*found;
}

const StoredRole* roleById(const StoredCommunity& community, const std::string& id) {
  const auto found =
      std::find_if(community.roles.begin(), community.roles.end(), [&id](const StoredRole& r) { return r.id == id; });
  return found == community.roles.end() ? nullptr : &*found;
}

// Gives a mutable pointer into community.channels; adding or removing channels invalidates it.
StoredChannel* channelById(StoredCommunity& community, const std::string& id) {
  const auto found = std::find_if(community.channels.begin(), community.channels.end(),
                                  [&id](const StoredChannel& c) { return c.id == id; });
  return found == community.channels.end() ? nullptr : &*found;
}

int permsOf(const StoredCommunity& community, const StoredMember& member) {
  // The owner gets every bit without holding any role.
  if (member.mailbox == community.owner) return kAllCommunityPerms;
  int perms = 0;
  for (const StoredRole& role : community.roles) {
    if (holdsRole(member, role)) perms |= role.perms;
  }
  // The mask drops bits that no constant names: a role with perms 1|8 contributes only 8, and
  // roles carrying 4 and 16 give 20.
  return perms & kAllCommunityPerms;
}

bool seesChannel(const StoredCommunity& community, const StoredChannel& channel, const StoredMember& member) {
  return member.mailbox == community.owner || roleGrants(community, channel, member, &StoredRoleAccess::see);
}

bool typesInChannel(const StoredCommunity& community, const StoredChannel& channel, const StoredMember& member) {
  if (member.mailbox == community.owner) return true;
  // Seeing and typing may come from different roles: the everyone role may grant see while a
  // selected role grants type. A type grant with no see grant gives false.
  return seesChannel(community, channel, member) && roleGrants(community, channel, member, &StoredRoleAccess::type);
}

bool isHiddenChannel(const StoredCommunity& community, const StoredChannel& channel) {
  // A channel with no access entries, or whose see grants name only missing or selected roles,
  // counts as hidden.
  return !std::any_of(channel.access.begin(), channel.access.end(), [&](const StoredRoleAccess& access) {
    const StoredRole* role = roleById(community, access.role);
    return access.see && role != nullptr && role->everyone;
  });
}

std::vector<const StoredMember*> viewersOf(const StoredCommunity& community, const StoredChannel& channel) {
  std::vector<const StoredMember*> viewers;
  for (const StoredMember& member : community.members) {
    // The pointers point into community.members and stay valid only while the community is alive
    // and unchanged.
    if (seesChannel(community, channel, member)) viewers.push_back(&member);
  }
  return viewers;
}

void markChannelsLosingReaders(const StoredCommunity& before, StoredCommunity& after) {
  for (StoredChannel& channel : after.channels) {
    const auto old = std::find_if(before.channels.begin(), before.channels.end(),
                                  [&channel](const StoredChannel& c) { return c.id == channel.id; });
    // Channels that are new in `after` have no earlier readers, so they are skipped.
    if (old == before.channels.end()) continue;
    const std::set<std::string> readers = viewerMailboxes(after, channel);
    const std::set<std::string> earlier = viewerMailboxes(before, *old);
    // Only a lost reader counts: before {A, B} and after {A, C} marks the channel stale because B
    // is gone, while after {A, B, C} does not. The flag is only set here, never cleared.
    const bool lostOne = std::any_of(earlier.begin(), earlier.end(),
                                     [&readers](const std::string& mailbox) { return !readers.contains(mailbox); });
    if (lostOne) channel.stale = true;
  }
}

}  // namespace halyx
