// community.h: the communities this account belongs to as the relay last described them: roles
// with permission bits, members, and channels with their readers, access rules and the messages
// last read. The list lives in memory only; the channel keys are kept with the account.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/secret.h"

namespace halyx {

// Permission bits of a role, as the relay enforces them.
enum CommunityPerm : int {
  kManageChannels = 4,
  kManageRoles = 8,
  kInviteAndRemove = 16,
};

struct CommunityRole {
  std::string id;
  std::string name;
  int perms = 0;
  bool everyone = false;  // the built-in role every member has
};

struct CommunityMember {
  std::string user;
  bool owner = false;
  std::vector<std::string> roles;  // role ids
};

struct RoleAccess {
  std::string role;  // role id
  bool see = false;
  bool type = false;
};

struct ViewerDevice {
  std::string id;  // 32-hex device id
  Bytes dsk;       // 32-byte Ed25519 device signing key
};

struct ChannelViewer {
  std::string user;
  std::vector<ViewerDevice> devices;
};

struct ChannelMessage {
  std::string id;
  std::string by;
  std::string text;  // empty when unreadable
  std::int64_t ts = 0;
  bool mine = false;
  bool unreadable = false;
};

struct Channel {
  std::string id;
  std::string name;
  std::int64_t gen = 1;  // current key generation
  bool stale = false;    // nobody may send until a manager rotates the key
  bool send = false;     // this account may post here
  bool hidden = false;   // only selected roles receive it
  std::vector<std::string> see;
  std::vector<std::string> wrapped;  // device ids holding a wrap of the current key
  std::vector<RoleAccess> access;
  std::vector<ChannelViewer> viewers;
  std::vector<ChannelMessage> messages;  // the decrypted messages last fetched
};

struct Community {
  std::string id;
  std::string name;
  std::string owner;
  std::string inviteCode;  // the last invite this account made; local only
  int perms = 0;           // this account's effective permission bits
  std::int64_t ts = 0;
  std::vector<CommunityRole> roles;
  std::vector<CommunityMember> members;
  std::vector<Channel> channels;
};

// 3 to 32 characters, each an ASCII letter, digit, hyphen or space, with no two spaces together:
// the rule for community, channel and role names.
bool isValidCommunityName(std::string_view name);

// The text without leading and trailing spaces, tabs, carriage returns and line feeds.
std::string trimSpace(std::string_view text);

Community* findCommunity(std::vector<Community>& communities, const std::string& id);
Channel* findChannel(Community& community, const std::string& id);

}  // namespace halyx
