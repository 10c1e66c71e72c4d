// board_moderation.cpp: the board's staff at work: reading the moderators, bans and reports,
// banning and unbanning accounts, and the owner appointing and removing moderators. The owner's
// account, named by a setting, is never listed, banned, appointed or removed from here.
#include "core/account/names.h"
#include "core/forums/board_call.h"
#include "core/forums/board_errors.h"
#include "core/forums/board_text.h"
#include "core/relay/relay_error.h"

namespace halyx {
namespace {

void requireStaffRole(const ForumBoard& board) {
  if (!hasStaffRole(board)) refuseBoard("Only the owner or a moderator can do that.");
}

// A refused staff change: 403 in the words of boardErrorText, anything else as the relay said it.
void checkStaffAnswer(const HttpResponse& answer) {
  if (relaySucceeded(answer)) return;
  if (answerStatus(answer) == 403) throw std::runtime_error(boardErrorText(answer));
  throw std::runtime_error(plainBoardError(answer));
}

}  // namespace

void Core::fetchStaff() {
  requireBoardAccount(*this);
  const HttpResponse answer = boardCall(*this, "GET", "/v1/board/staff");
  if (answerStatus(answer) == 403) {
    clearStaff(board_);
    return;
  }
  if (!relaySucceeded(answer)) throw std::runtime_error(plainBoardError(answer));
  const auto body = parseBoardAnswer(answer.body);
  if (!body) refuseBoard("Board: the staff lists were unreadable");
  applyStaff(board_, *body, config_.forumOwner);
}

void Core::banUser(const std::string& user, const std::string& reason) {
  requireBoardAccount(*this);
  requireStaffRole(board_);
  if (!isValidUsername(user) || user == config_.forumOwner) refuseBoard("That account cannot be banned.");
  const nlohmann::json request{{"user", user}, {"reason", checkedReason(reason)}};
  const HttpResponse answer = boardCall(*this, "POST", "/v1/board/bans", request);
  if (answerStatus(answer) == 409) refuseBoard("That account is already banned.");
  checkStaffAnswer(answer);
  fetchStaff();
}

void Core::unbanUser(const std::string& user) {
  requireBoardAccount(*this);
  requireStaffRole(board_);
  if (!isValidUsername(user)) refuseBoard("That account is not banned.");
  const HttpResponse answer = boardCall(*this, "DELETE", "/v1/board/bans/" + user);
  if (answerStatus(answer) == 404) refuseBoard("That account is not banned.");
  // The relay also answers 403 to an account that lost its role or was banned meanwhile; only
  // its refusal of another's ban is the owner's ban.
  if (answerStatus(answer) == 403 && boardErrorText(answer) == plainBoardError(answer)) {
    refuseBoard("Only the owner can lift a ban the owner made.");
  }
  checkStaffAnswer(answer);
  fetchStaff();
}

void Core::addModerator(const std::string& user) {
  requireBoardAccount(*this);
  if (board_.role != "owner") refuseBoard("Only the owner can give moderator permissions.");
  if (!isValidUsername(user) || user == config_.forumOwner) refuseBoard("name must be 3-24 chars: a-z, 0-9, _");
  checkStaffAnswer(boardCall(*this, "POST", "/v1/board/mods", nlohmann::json{{"user", user}}));
  fetchStaff();
}

void Core::removeModerator(const std::string& user) {
  requireBoardAccount(*this);
  if (board_.role != "owner") refuseBoard("Only the owner can revoke moderator permissions.");
  if (!isValidUsername(user) || user == config_.forumOwner) refuseBoard("That moderator cannot be removed.");
  checkStaffAnswer(boardCall(*this, "DELETE", "/v1/board/mods/" + user));
  fetchStaff();
}

}  // namespace halyx
