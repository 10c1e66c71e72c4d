// board_answers_fuzz.cpp: the forum board's readers on arbitrary relay answers, read as a board
// list, a post, the staff lists and a created category. They must never crash, and what they
// keep must hold the checks they promise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/account/names.h"
#include "core/forums/board_state.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void checkPost(const halyx::BoardPost& post) {
  require(halyx::isValidMailboxCode(post.id) && halyx::isValidUsername(post.by) && post.replyCount >= 0);
  require(!post.detailLoaded || static_cast<int>(post.replies.size()) == post.replyCount);
  for (const auto& reply : post.replies) require(halyx::isValidMailboxCode(reply.id) && halyx::isValidUsername(reply.by));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto answer = halyx::parseBoardAnswer(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!answer) return 0;
  halyx::ForumBoard board;
  if (const auto post = halyx::readBoardPost(*answer)) {
    checkPost(*post);
    halyx::storeOpenedPost(board, *post);
  }
  // Twice, so that details read before are carried over a second list.
  halyx::applyBoardList(board, *answer);
  halyx::applyBoardList(board, *answer);
  require(board.role == "owner" || board.role == "mod" || board.role == "user");
  for (const auto& category : board.categories) require(halyx::isValidMailboxCode(category.id));
  for (const auto& post : board.posts) checkPost(post);
  halyx::applyStaff(board, *answer, "quorvel");
  for (const auto& mod : board.mods) require(halyx::isValidUsername(mod) && mod != "quorvel");
  for (const auto& report : board.reports) {
    require(halyx::isValidMailboxCode(report.id) && halyx::isValidMailboxCode(report.post));
    require(report.reply.empty() || halyx::isValidMailboxCode(report.reply));
  }
  if (const auto category = halyx::readCreatedCategory(*answer)) require(halyx::isValidMailboxCode(category->id));
  return 0;
}
