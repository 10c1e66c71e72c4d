// community_rules.h: who may do what in a community, decided from its stored record alone: the
// owner and the permission bits of members' roles, who sees and who may type in each channel, the
// name rule, and which channels a change of readers leaves stale. The relay's community routes ask
// these and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/common/store.h"

namespace halyx {

// Permission bits a role carries; the owner holds all of them.
constexpr int kManageChannels = 4;
constexpr int kManageRoles = 8;
constexpr int kInviteAndRemove = 16;
constexpr int kAllCommunityPerms = kManageChannels | kManageRoles | kInviteAndRemove;

// What the operator lets communities grow to.
struct CommunityLimits {
  std::size_t members = 100;             // members of one community
  std::size_t channels = 20;             // channels of one community
  std::size_t roles = 20;                // roles of one community, the built-in ones included
  std::size_t perAccount = 20;           // communities one account belongs to
  std::size_t messageBytes = 4096;       // decoded ciphertext of one channel message
  std::int64_t inviteLifetimeMs = 7LL * 24 * 3600 * 1000;
  std::int64_t inviteUses = 25;
};

// 3 to 32 characters of ASCII letters, digits, "-" and " ", never two spaces together: the rule of
// community, channel and role names.
bool isCommunityNameText(std::string_view name);

// The same name, compared without regard to letter case.
bool sameCommunityName(std::string_view a, std::string_view b);

const StoredMember* memberByMailbox(const StoredCommunity& community, const std::string& mailbox);
const StoredMember* memberByUser(const StoredCommunity& community, const std::string& user);
const StoredRole* roleById(const StoredCommunity& community, const std::string& id);
StoredChannel* channelById(StoredCommunity& community, const std::string& id);

// The member's permission bits: every bit for the owner, else those of its roles and the everyone role.
int permsOf(const StoredCommunity& community, const StoredMember& member);

// The owner sees and types in every channel; any other member through a role (the everyone role
// included) whose access on the channel says so. Typing needs seeing.
bool seesChannel(const StoredCommunity& community, const StoredChannel& channel, const StoredMember& member);
bool typesInChannel(const StoredCommunity& community, const StoredChannel& channel, const StoredMember& member);

// Whether only selected roles receive the channel: the everyone role may not see it.
bool isHiddenChannel(const StoredCommunity& community, const StoredChannel& channel);

// The members who receive the channel, in member order.
std::vector<const StoredMember*> viewersOf(const StoredCommunity& community, const StoredChannel& channel);

// Marks stale every channel of `after` that an account seeing it in `before` no longer sees, so
// that the next key is made without it; readers who join get the current key instead.
void markChannelsLosingReaders(const StoredCommunity& before, StoredCommunity& after);

}  // namespace halyx
