// moderation.cpp: the forums' staff: what the owner and moderators read (moderators, bans and
// reports), bans and their lifting, and the owner's appointment of moderators. A ban bars an
// account from posting, replying and reporting, and a banned moderator from moderating. Nobody
// bans the owner; moderators do not ban one another; a ban the owner made only the owner lifts.
#include <nlohmann/json.hpp>

#include "server/common/api.h"
#include "server/relay/forum_calls.h"
#include "server/relay/relay_api.h"
#include "server/relay/validation.h"

namespace halyx {
namespace {

// The mailbox of the account that carries `user`, when it is a username some account carries.
std::optional<std::string> accountNamed(Store& store, const std::string& user) {
  if (!isUsernameText(user)) return std::nullopt;
  return store.mailboxOfUser(user);
}

}  // namespace

TunnelAnswer RelayApi::getForumStaff(const ApiRequest& request) {
  const ForumCaller caller = forumCaller(store_, policy_.forums, request.caller->mailbox);
  if (auto refusal = refuseUnlessStaff(caller)) return *refusal;
  nlohmann::json mods = nlohmann::json::array();
  for (const StoredModerator& moderator : store_.forumModerators()) mods.push_back(moderator.user);
  nlohmann::json bans = nlohmann::json::array();
  for (const StoredBan& ban : store_.forumBans(kListedForumBans)) {
    bans.push_back({{"user", ban.user}, {"by", ban.byUser}, {"reason", ban.reason}, {"ts", ban.ts}});
  }
  nlohmann::json reports = nlohmann::json::array();
  for (const StoredForumReport& report : store_.forumReports(kListedForumReports)) {
    reports.push_back({{"id", report.id},
                       {"post", report.post},
                       {"reply", report.reply},
                       {"by", report.user},
                       {"reason", report.reason},
                       {"title", report.title},
                       {"author", report.author},
                       {"category", report.category},
                       {"ts", report.ts}});
  }
  return jsonAnswer(200, {{"mods", std::move(mods)}, {"bans", std::move(bans)}, {"reports", std::move(reports)}});
}

TunnelAnswer RelayApi::postForumBan(const ApiRequest& request) {
  const ForumCaller caller = forumCaller(store_, policy_.forums, request.caller->mailbox);
  if (auto refusal = refuseUnlessStaff(caller)) return *refusal;
  const auto body = textMembers(request.body, {"user", "reason"});
  if (!body) return errorAnswer(400, "bad_request");
  const auto reason = forumReason(body->at("reason"));
  if (!reason) return errorAnswer(400, "invalid_reason");
  if (caller.user.empty()) return errorAnswer(409, "no_username");
  const auto target = accountNamed(store_, body->at("user"));
  if (!target) return errorAnswer(404, "not_found");
  const ForumRole targetRole = forumRoleOf(store_, policy_.forums, *target);
  if (targetRole == ForumRole::Owner || (targetRole == ForumRole::Moderator && caller.role != ForumRole::Owner)) {
    return errorAnswer(403, "protected_account");
  }
  const StoredBan ban{*target, body->at("user"), caller.user, caller.mailbox, *reason, request.now};
  if (store_.addForumBan(ban) == ForumChange::Taken) return errorAnswer(409, "already_banned");
  return jsonAnswer(200, nlohmann::json::object());
}

TunnelAnswer RelayApi::deleteForumBan(const ApiRequest& request) {
  const ForumCaller caller = forumCaller(store_, policy_.forums, request.caller->mailbox);
  if (auto refusal = refuseUnlessStaff(caller)) return *refusal;
  const auto target = accountNamed(store_, request.params.at(0));
  const auto ban = target ? store_.forumBan(*target) : std::nullopt;
  if (!ban) return errorAnswer(404, "not_banned");
  const bool ownersBan = !policy_.forums.ownerMailbox.empty() && ban->byMailbox == policy_.forums.ownerMailbox;
  if (ownersBan && caller.role != ForumRole::Owner) return errorAnswer(403, "owner_ban");
  // Only the ban just read is lifted: one the owner put in its place meanwhile stays.
  if (!store_.removeForumBan(*target, ban->byMailbox)) return errorAnswer(404, "not_banned");
  return jsonAnswer(200, nlohmann::json::object());
}

// Appointing an account that is a moderator already changes nothing and succeeds.
TunnelAnswer RelayApi::postForumModerator(const ApiRequest& request) {
  if (forumRoleOf(store_, policy_.forums, request.caller->mailbox) != ForumRole::Owner) {
    return errorAnswer(403, "forbidden");
  }
  const auto body = textMembers(request.body, {"user"});
  if (!body) return errorAnswer(400, "bad_request");
  const auto target = accountNamed(store_, body->at("user"));
  if (!target) return errorAnswer(404, "not_found");
  if (*target == policy_.forums.ownerMailbox) return errorAnswer(409, "owner_account");
  if (store_.addForumModerator({*target, body->at("user")}, kMaxForumModerators) == ForumChange::Full) {
    return errorAnswer(409, "too_many_moderators");
  }
  return jsonAnswer(200, nlohmann::json::object());
}

TunnelAnswer RelayApi::deleteForumModerator(const ApiRequest& request) {
  if (forumRoleOf(store_, policy_.forums, request.caller->mailbox) != ForumRole::Owner) {
    return errorAnswer(403, "forbidden");
  }
  const auto target = accountNamed(store_, request.params.at(0));
  if (!target || !store_.removeForumModerator(*target)) return errorAnswer(404, "not_found");
  return jsonAnswer(200, nlohmann::json::object());
}

}  // namespace halyx
