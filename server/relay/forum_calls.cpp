// forum_calls.cpp: forum roles, bans, the refusals they lead to, and request bodies.
#include "server/relay/forum_calls.h"

#include <algorithm>

#include "core/crypto/random.h"
#include "server/common/api.h"

namespace halyx {

// Any value other than Owner and Moderator, one outside the enum included, yields "user".
const char* forumRoleName(ForumRole role) {
  switch (role) {
    case ForumRole::Owner:
      return "owner";
    case ForumRole::Moderator:
      return "mod";
    case ForumRole::User:
      break;
  }
  return "user";
}

ForumRole forumRoleOf(Store& store, const ForumPolicy& policy, const std::string& mailbox) {
  // The empty check keeps an unset owner from matching an empty mailbox. The owner test comes
  // before the moderator lookup, so an owner who is also listed as a moderator is still Owner.
  if (!policy.ownerMailbox.empty() && mailbox == policy.ownerMailbox) return ForumRole::Owner;
  return store.isForumModerator(mailbox) ? ForumRole::Moderator : ForumRole::User;
}

ForumCaller forumCaller(Store& store, const ForumPolicy& policy, const std::string& mailbox) {
  ForumCaller caller{mailbox, {}, forumRoleOf(store, policy, mailbox), false};
  // user stays empty when no account is stored for the mailbox.
  if (const auto account = store.account(mailbox)) caller.user = account->user;
  // A ban made while another account was named owner never bars the owner.
  caller.banned = caller.role != ForumRole::Owner && store.forumBan(mailbox).has_value();
  return caller;
}

std::optional<TunnelAnswer> refuseBanned(const ForumCaller& caller) {
  if (caller.banned) return errorAnswer(403, "banned");
  return std::nullopt;
}

std::optional<TunnelAnswer> refuseUnlessStaff(const ForumCaller& caller) {
  // The role is checked before the ban, so a banned ordinary user is answered forbidden, not
  // banned.
  if (caller.role == ForumRole::User) return errorAnswer(403, "forbidden");
  return refuseBanned(caller);
}

std::optional<std::map<std::string, std::string, std::less<>>> textMembers(
    const std::string& body, std::initializer_list<std::string_view> required,
    std::initializer_list<std::string_view> optional) {
  const auto json = parseJsonObject(body);
  if (!json) return std::nullopt;
  std::map<std::string, std::string, std::less<>> members;
  // Every member must be named in required or optional and must be a string; one unknown or
  // non-string member refuses the whole body. With required {"title"} and optional {"body"}, both
  // {"title":"x","tag":"y"} and {"body":"y"} give nullopt.
  for (const auto& [name, value] : json->items()) {
    const bool known = std::find(required.begin(), required.end(), name) != required.end() ||
                       std::find(optional.begin(), optional.end(), name) != optional.end();
    if (!known || !value.is_string()) return std::nullopt;
    members.emplace(name, value.get<std::string>());
  }
  for (const std::string_view name : required) {
    // std::less<> lets the map be searched with a string_view without building a string.
    if (members.find(name) == members.end()) return std::nullopt;
  }
  return members;
}

std::string newForumId() { return randomHex(16); }

}  // namespace halyx
