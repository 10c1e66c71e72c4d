// forum_calls.h: what every forum call shares: who the caller is on the forums (the owner, the
// account the operator named; a moderator the owner appointed; or a user) and whether a ban bars
// it, the refusals that follow, the reading of request bodies, and fresh ids.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/wire/tunnel.h"
#include "server/common/store.h"
#include "server/relay/forum_rules.h"

namespace halyx {

enum class ForumRole { User, Moderator, Owner };

struct ForumCaller {
  std::string mailbox;
  std::string user;  // empty while the account's list carries no username
  ForumRole role = ForumRole::User;
  bool banned = false;  // never for the owner
};

// "owner", "mod" or "user".
const char* forumRoleName(ForumRole role);

ForumRole forumRoleOf(Store& store, const ForumPolicy& policy, const std::string& mailbox);

ForumCaller forumCaller(Store& store, const ForumPolicy& policy, const std::string& mailbox);

// 403 "banned" for a banned account; nothing otherwise.
std::optional<TunnelAnswer> refuseBanned(const ForumCaller& caller);

// 403 "forbidden" unless the caller is the owner or a moderator, then 403 "banned" for a banned
// one; nothing when the caller may moderate.
std::optional<TunnelAnswer> refuseUnlessStaff(const ForumCaller& caller);

// The text members of a JSON body: all of `required` and those of `optional` that it has.
// Nothing when the body is no JSON object, lacks a required member, has one that is no text, or
// has any other member.
std::optional<std::map<std::string, std::string, std::less<>>> textMembers(
    const std::string& body, std::initializer_list<std::string_view> required,
    std::initializer_list<std::string_view> optional = {});

// A fresh forum id: 32 lowercase hex characters.
std::string newForumId();

}  // namespace halyx
