// forums.cpp: the relay's public forums: categories, posts in categories and replies to posts,
// readable by every account, and reports of posts and replies for the forums' staff. Only the
// owner and moderators make and delete categories; any account that is not banned posts, replies
// and reports, within its budget; authors delete their own posts and replies, staff any.
#include <nlohmann/json.hpp>

#include "server/common/api.h"
#include "server/relay/forum_calls.h"
#include "server/relay/relay_api.h"
#include "server/relay/validation.h"

namespace halyx {
namespace {

// The author appears by username under "by"; the stored mailbox is left out of the answer.
nlohmann::json categoryJson(const StoredCategory& category) {
  return {{"id", category.id}, {"name", category.name}, {"by", category.user}, {"ts", category.ts}};
}

// As with categories, only the author's username goes out, never the mailbox.
nlohmann::json replyJson(const StoredReply& reply) {
  return {{"id", reply.id}, {"by", reply.user}, {"body", reply.body}, {"ts", reply.ts}};
}

// A post with every reply it holds, oldest first.
nlohmann::json postJson(const StoredPost& post, const std::vector<StoredReply>& replies) {
  // Replies are listed in the order the store hands them over.
  nlohmann::json list = nlohmann::json::array();
  for (const StoredReply& reply : replies) list.push_back(replyJson(reply));
  return {{"id", post.id},     {"category", post.category}, {"title", post.title},     {"body", post.body},
          {"by", post.user},   {"ts", post.ts},             {"replies", std::move(list)}};
}

// Ids made by newForumId are 32 lowercase hex characters, so any other text is answered as not
// found without consulting the store.
bool isForumId(const std::string& text) { return isLowerHexText(text, 32); }

}  // namespace

// The categories, the newest posts without their bodies (each with the number of replies that
// reading it answers), and the caller's role and ban.
TunnelAnswer RelayApi::getForum(const ApiRequest& request) {
  // The caller is resolved only to report its role and ban: banned accounts and plain users still
  // read the forum.
  const ForumCaller caller = forumCaller(store_, policy_.forums, request.caller->mailbox);
  nlohmann::json categories = nlohmann::json::array();
  for (const StoredCategory& category : store_.forumCategories()) categories.push_back(categoryJson(category));
  nlohmann::json posts = nlohmann::json::array();
  // At most listedPosts entries (500 by default); here "replies" is the post's stored count, not a
  // list.
  for (const StoredPost& post : store_.forumPosts(policy_.forums.listedPosts)) {
    posts.push_back({{"id", post.id},
                     {"category", post.category},
                     {"title", post.title},
                     {"by", post.user},
                     {"ts", post.ts},
                     {"replies", post.replies}});
  }
  return jsonAnswer(200, {{"categories", std::move(categories)},
                          {"posts", std::move(posts)},
                          {"role", forumRoleName(caller.role)},
                          {"banned", caller.banned}});
}

// No role or ban check: any authenticated caller reads any post with all its replies.
TunnelAnswer RelayApi::getForumPost(const ApiRequest& request) {
  const std::string& id = request.params.at(0);
  // A malformed id and an unknown id both end in the same 404.
  const auto post = isForumId(id) ? store_.forumPost(id) : std::nullopt;
  if (!post) return errorAnswer(404, "not_found");
  return jsonAnswer(200, postJson(*post, store_.forumReplies(id)));
}

TunnelAnswer RelayApi::postForumCategory(const ApiRequest& request) {
  const ForumCaller caller = forumCaller(store_, policy_.forums, request.caller->mailbox);
  // Staff is checked before the body is read, so a non-staff caller gets 403 even for a malformed
  // body.
  if (auto refusal = refuseUnlessStaff(caller)) return *refusal;
  const auto body = textMembers(request.body, {"name"});
  if (!body) return errorAnswer(400, "bad_request");
  const auto name = forumCategoryName(body->at("name"));
  if (!name) return errorAnswer(400, "invalid_name");
  // A staff account without a username has no name to show as "by", so it is refused only after
  // the name itself passed.
  if (caller.user.empty()) return errorAnswer(409, "no_username");
  const StoredCategory category{newForumId(), *name, caller.user, caller.mailbox, request.now};
  // The store decides Taken and Full; Full comes once kMaxForumCategories (100) categories exist.
  switch (store_.addForumCategory(category, kMaxForumCategories)) {
    case ForumChange::Taken:
      return errorAnswer(409, "category_taken");
    case ForumChange::Full:
      return errorAnswer(409, "too_many_categories");
    default:
      return jsonAnswer(200, categoryJson(category));
  }
}

TunnelAnswer RelayApi::deleteForumCategory(const ApiRequest& request) {
  const ForumCaller caller = forumCaller(store_, policy_.forums, request.caller->mailbox);
  if (auto refusal = refuseUnlessStaff(caller)) return *refusal;
  const std::string& id = request.params.at(0);
  // Both a malformed and an unknown id answer not_found, so the two cannot be told apart.
  if (!isForumId(id) || !store_.deleteForumCategory(id)) return errorAnswer(404, "not_found");
  return jsonAnswer(200, nlohmann::json::object());
}

TunnelAnswer RelayApi::postForumPost(const ApiRequest& request) {
  const ForumCaller caller = forumCaller(store_, policy_.forums, request.caller->mailbox);
  if (auto refusal = refuseBanned(caller)) return *refusal;
  const std::string& category = request.params.at(0);
  // Only the id's form is checked here; whether the category exists is learned from addForumPost
  // answering Gone.
  if (!isForumId(category)) return errorAnswer(404, "not_found");
  const auto body = textMembers(request.body, {"title", "body"});
  if (!body) return errorAnswer(400, "bad_request");
  const auto title = forumTitle(body->at("title"));
  if (!title) return errorAnswer(400, "invalid_title");
  const auto text = forumPostBody(body->at("body"));
  if (!text) return errorAnswer(400, "invalid_body");
  if (caller.user.empty()) return errorAnswer(409, "no_username");
  // The write budget is spent only after every check above has passed, so malformed requests cost
  // nothing; a category that turns out to be gone still costs one write.
  if (!forumWrites_.take(caller.mailbox, request.now)) return errorAnswer(429, "rate_limited");
  // A new post starts with a reply count of 0.
  const StoredPost post{newForumId(), category, *title, *text, caller.user, caller.mailbox, request.now, 0};
  if (store_.addForumPost(post) == ForumChange::Gone) return errorAnswer(404, "not_found");
  // The answer carries the new post with an empty replies list.
  return jsonAnswer(200, postJson(post, {}));
}

TunnelAnswer RelayApi::deleteForumPost(const ApiRequest& request) {
  const std::string& id = request.params.at(0);
  const auto post = isForumId(id) ? store_.forumPost(id) : std::nullopt;
  if (!post) return errorAnswer(404, "not_found");
  // The author deletes without any role or ban check; anyone else must be unbanned staff.
  if (post->mailbox != request.caller->mailbox) {
    if (auto refusal = refuseUnlessStaff(forumCaller(store_, policy_.forums, request.caller->mailbox))) return *refusal;
  }
  // The post can vanish between the read and the delete, which also answers not_found.
  if (!store_.deleteForumPost(id)) return errorAnswer(404, "not_found");
  return jsonAnswer(200, nlohmann::json::object());
}

TunnelAnswer RelayApi::postForumReply(const ApiRequest& request) {
  const ForumCaller caller = forumCaller(store_, policy_.forums, request.caller->mailbox);
  if (auto refusal = refuseBanned(caller)) return *refusal;
  const std::string& post = request.params.at(0);
  if (!isForumId(post)) return errorAnswer(404, "not_found");
  const auto body = textMembers(request.body, {"body"});
  if (!body) return errorAnswer(400, "bad_request");
  const auto text = forumReplyBody(body->at("body"));
  if (!text) return errorAnswer(400, "invalid_body");
  if (caller.user.empty()) return errorAnswer(409, "no_username");
  // Replies share the same per-minute budget as posts (writesPerMinute, 10 by default).
  if (!forumWrites_.take(caller.mailbox, request.now)) return errorAnswer(429, "rate_limited");
  const StoredReply reply{newForumId(), post, *text, caller.user, caller.mailbox, request.now};
  // Full means the post already holds repliesPerPost replies (500 by default); Gone means the post
  // no longer exists.
  switch (store_.addForumReply(reply, policy_.forums.repliesPerPost)) {
    case ForumChange::Gone:
      return errorAnswer(404, "not_found");
    case ForumChange::Full:
      return errorAnswer(409, "post_full");
    default:
      return jsonAnswer(200, replyJson(reply));
  }
}

TunnelAnswer RelayApi::deleteForumReply(const ApiRequest& request) {
  const std::string& post = request.params.at(0);
  const std::string& id = request.params.at(1);
  // Both ids must be well formed before the store is asked, and the reply is looked up under its
  // post, so a reply id paired with the wrong post is not found.
  const auto reply = isForumId(post) && isForumId(id) ? store_.forumReply(post, id) : std::nullopt;
  if (!reply) return errorAnswer(404, "not_found");
  // Same rule as for posts: the author needs no role, others must be unbanned staff.
  if (reply->mailbox != request.caller->mailbox) {
    if (auto refusal = refuseUnlessStaff(forumCaller(store_, policy_.forums, request.caller->mailbox))) return *refusal;
  }
  if (!store_.deleteForumReply(post, id)) return errorAnswer(404, "not_found");
  return jsonAnswer(200, nlohmann::json::object());
}

// A report goes to the forums' staff; the same account reporting the same post or reply again is
// answered the same way and not kept twice.
TunnelAnswer RelayApi::postForumReport(const ApiRequest& request) {
  const ForumCaller caller = forumCaller(store_, policy_.forums, request.caller->mailbox);
  if (auto refusal = refuseBanned(caller)) return *refusal;
  // "reply" is optional: without it the report concerns the post itself.
  const auto body = textMembers(request.body, {"post", "reason"}, {"reply"});
  if (!body) return errorAnswer(400, "bad_request");
  const std::string& post = body->at("post");
  const auto reply = body->find("reply");
  // An absent reply becomes an empty id, which is exempt from the id-form check below and stored
  // as is.
  const std::string replyId = reply == body->end() ? std::string() : reply->second;
  if (!isForumId(post) || (!replyId.empty() && !isForumId(replyId))) return errorAnswer(400, "bad_request");
  const auto reason = forumReason(body->at("reason"));
  if (!reason) return errorAnswer(400, "invalid_reason");
  if (caller.user.empty()) return errorAnswer(409, "no_username");
  // Reports draw on their own budget, reportsPerMinute (5 by default), apart from posts and
  // replies.
  if (!forumReports_.take(caller.mailbox, request.now)) return errorAnswer(429, "rate_limited");
  // The three trailing fields are left empty here.
  const StoredForumReport report{newForumId(), post, replyId, caller.user, caller.mailbox, *reason, request.now,
                                 {}, {}, {}};
  // Gone means the reported post or reply no longer exists; every other outcome answers an empty
  // object.
  if (store_.addForumReport(report) == ForumChange::Gone) return errorAnswer(404, "not_found");
  return jsonAnswer(200, nlohmann::json::object());
}

}  // namespace halyx
