// forum_board.cpp: reading the forum board and writing to it: categories, posts and replies, and
// reports of posts and replies to the board's staff.
#include "core/forums/board_call.h"
#include "core/forums/board_errors.h"
#include "core/forums/board_text.h"
#include "core/forums/report_check.h"
#include "core/account/names.h"
#include "core/relay/relay_error.h"

namespace halyx {
namespace {

// Runs a step after the board list was read: loud, its failure is the refresh's; quiet, the
// refresh goes on without it.
template <typename Step>
void followUp(bool loud, Step step) {
  // Only std::exception is caught; in a quiet refresh the step's failure is dropped and the next
  // step still runs.
  try {
    step();
  } catch (const std::exception&) {
    if (loud) throw;
  }
}

// A refused write or delete: 404 means `gone` (the item, or what it was written into), 403 that
// the account may not do it.
void checkBoardAnswer(const HttpResponse& answer, const char* gone) {
  if (relaySucceeded(answer)) return;
  // 404 is tested before 403; a failed exchange has status 0 and falls through to the plain error.
  if (answerStatus(answer) == 404) refuseBoard(gone);
  if (answerStatus(answer) == 403) throw std::runtime_error(boardErrorText(answer));
  throw std::runtime_error(plainBoardError(answer));
}

BoardPost readPostAnswer(const HttpResponse& answer) {
  const auto body = parseBoardAnswer(answer.body);
  // An unparsable body and a post refused by readBoardPost give the same refusal.
  const auto post = body ? readBoardPost(*body) : std::nullopt;
  if (!post) refuseBoard("Board: the post was unreadable");
  return *post;
}

}  // namespace

void Core::refreshBoard(bool loud) {
  requireBoardAccount(*this);
  if (!relayStatusOf(relays_.statuses, RelayKind::Duz).enabled) {
    // A quiet refresh with the relay switched off leaves the board state as it was.
    if (loud) refuseBoard("no relay is configured");
    return;
  }
  std::optional<nlohmann::json> list;
  try {
    const HttpResponse answer = boardCall(*this, "GET", "/v1/board");
    if (!relaySucceeded(answer)) throw std::runtime_error(plainBoardError(answer));
    list = parseBoardAnswer(answer.body);
    if (!list) refuseBoard("Board list was unreadable");
  } catch (const std::exception&) {
    // Any failure while reading the list returns before anything in board_ changes.
    if (loud) throw;
    return;
  }
  // Applied before the follow-ups because isForumModerator below reads the role it sets.
  applyBoardList(board_, *list);
  followUp(loud, [this] { fetchAvatars(); });
  // A banned moderator gets no staff lists; they are emptied rather than kept from an earlier
  // refresh.
  if (isForumModerator(board_)) {
    followUp(loud, [this] { fetchStaff(); });
  } else {
    clearStaff(board_);
  }
  // New-report alerts come after the staff step, on the board as it now stands.
  for (std::string& text : checkNewReports(board_, state_.seenReports)) addAlert("info", std::move(text));
  // Reloads the open post so its details match the new list; in a quiet refresh a failure keeps
  // the details carried over.
  if (!board_.openPostId.empty()) followUp(loud, [this] { openPost(board_.openPostId); });
}

void Core::openPost(const std::string& postId) {
  requireBoardAccount(*this);
  if (!isValidMailboxCode(postId)) refuseBoard("That post is gone");
  // Set before the call, so a post that fails to load stays open and the next refresh tries it
  // again.
  board_.openPostId = postId;
  const HttpResponse answer = boardCall(*this, "GET", "/v1/board/posts/" + postId);
  if (answerStatus(answer) == 404) refuseBoard("That post is gone");
  if (!relaySucceeded(answer)) throw std::runtime_error(plainBoardError(answer));
  storeOpenedPost(board_, readPostAnswer(answer));
}

std::string Core::createCategory(const std::string& name) {
  requireWritingDevice(*this);
  const std::string checked = checkedCategoryName(name);
  const HttpResponse answer = boardCall(*this, "POST", "/v1/board/categories", nlohmann::json{{"name", checked}});
  if (!relaySucceeded(answer)) {
    // A 403 is put in the user's words before the 409 cases are looked at.
    if (answerStatus(answer) == 403) throw std::runtime_error(boardErrorText(answer));
    const std::string description = describeRelayError(answer);
    if (answerStatus(answer) == 409 && description.starts_with("category_taken")) {
      refuseBoard("That category already exists");
    }
    if (answerStatus(answer) == 409 && description.starts_with("no_username")) {
      refuseBoard("This account is not on the relay yet. Wait a moment and try again.");
    }
    throw std::runtime_error(plainBoardError(answer));
  }
  const auto body = parseBoardAnswer(answer.body);
  const auto category = body ? readCreatedCategory(*body) : std::nullopt;
  if (!category) refuseBoard("Board: the new category was unreadable");
  // Appended locally; the list is not read again.
  board_.categories.push_back(*category);
  return category->id;
}

void Core::deleteCategory(const std::string& categoryId) {
  requireBoardAccount(*this);
  if (!isValidMailboxCode(categoryId)) refuseBoard("That category is gone");
  checkBoardAnswer(boardCall(*this, "DELETE", "/v1/board/categories/" + categoryId), "That category is gone");
  const BoardPost* open = findBoardPost(board_, board_.openPostId);
  // The open post goes with its category, and the loud refresh below would then fail to reopen it,
  // so it is closed first.
  if (open && open->category == categoryId) board_.openPostId.clear();
  refreshBoard(true);
}

std::string Core::createPost(const std::string& categoryId, const std::string& title, const std::string& body) {
  requireWritingDevice(*this);
  if (!isValidMailboxCode(categoryId)) refuseBoard("Pick a category");
  // Both texts are checked before anything is sent, the title first.
  const nlohmann::json request{{"title", checkedTitle(title)}, {"body", checkedPostBody(body)}};
  const HttpResponse answer = boardCall(*this, "POST", "/v1/board/categories/" + categoryId + "/posts", request);
  checkBoardAnswer(answer, "That category is gone");
  BoardPost post = readPostAnswer(answer);
  std::string id = post.id;
  // Stored from the relay's answer, at the front, without reading the list again.
  storeOpenedPost(board_, std::move(post));
  return id;
}

void Core::deletePost(const std::string& postId) {
  requireBoardAccount(*this);
  if (!isValidMailboxCode(postId)) refuseBoard("That post is gone");
  checkBoardAnswer(boardCall(*this, "DELETE", "/v1/board/posts/" + postId), "That post is gone");
  // Closed for the same reason as in deleteCategory: the loud refresh would otherwise try to
  // reopen a post that is gone.
  if (board_.openPostId == postId) board_.openPostId.clear();
  refreshBoard(true);
}

void Core::replyToPost(const std::string& postId, const std::string& body) {
  requireWritingDevice(*this);
  if (!isValidMailboxCode(postId)) refuseBoard("That post is gone");
  const nlohmann::json request{{"body", checkedReply(body)}};
  checkBoardAnswer(boardCall(*this, "POST", "/v1/board/posts/" + postId + "/replies", request), "That post is gone");
  // Reading the post again shows the new reply and makes this the open post.
  openPost(postId);
}

void Core::deleteReply(const std::string& postId, const std::string& replyId) {
  requireBoardAccount(*this);
  if (!isValidMailboxCode(postId) || !isValidMailboxCode(replyId)) refuseBoard("That reply is gone");
  checkBoardAnswer(boardCall(*this, "DELETE", "/v1/board/posts/" + postId + "/replies/" + replyId), "That reply is gone");
  openPost(postId);
  // Staff also read the staff lists again; any staff role counts here, even a banned one.
  if (hasStaffRole(board_)) fetchStaff();
}

void Core::reportBoardItem(const std::string& postId, const std::string& replyId, const std::string& reason) {
  requireBoardAccount(*this);
  // Checked against the ban read with the last list, before any text is checked or sent.
  if (board_.banned) refuseBoard("You are banned from posting.");
  if (!isValidMailboxCode(postId)) refuseBoard("That post is gone");
  if (!replyId.empty() && !isValidMailboxCode(replyId)) refuseBoard("That reply is gone");
  nlohmann::json request{{"post", postId}, {"reason", checkedReason(reason)}};
  // The reply member is sent only for a reply report; an empty replyId reports the post.
  if (!replyId.empty()) request["reply"] = replyId;
  const HttpResponse answer = boardCall(*this, "POST", "/v1/board/reports", request);
  // The 404 text names the item that was reported.
  checkBoardAnswer(answer, replyId.empty() ? "That post is gone" : "That reply is gone");
  if (hasStaffRole(board_)) fetchStaff();
}

}  // namespace halyx
