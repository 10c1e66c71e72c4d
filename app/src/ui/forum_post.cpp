// forum_post.cpp: one post of the Forums page: loading it, its body and replies, pinning, the
// report and ban forms, the staff's delete buttons and the reply box.
#include <string>

#include <imgui.h>

#include "appearance/appearance.h"
#include "core/communities/community.h"
#include "ui/app.h"
#include "ui/forums.h"
#include "ui/widgets.h"

namespace halyx {
namespace {

// Pins are post ids saved in the local state; this is a linear scan over them.
bool isPinned(const Snapshot& snapshot, const std::string& postId) {
  for (const std::string& pin : snapshot.state.pins) {
    if (pin == postId) return true;
  }
  return false;
}

// A wrap position of 0 wraps at the window's right edge. TextUnformatted prints board text as is,
// so a "%" in it is never read as a format.
void wrappedText(const std::string& text) {
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
}

// Whether one of the replies after the first `from` is this account's `text`: a sent reply that
// arrived.
bool replyArrived(const BoardPost& post, int from, const std::string& handle, const std::string& text) {
  // `from` is the reply count at the moment of sending. For example, with 3 replies when sent,
  // only indices 3 and up are checked. The caller only calls this when `from` is 0 or more.
  for (std::size_t i = static_cast<std::size_t>(from); i < post.replies.size(); ++i) {
    if (post.replies[i].by == handle && post.replies[i].body == text) return true;
  }
  return false;
}

}  // namespace

// When the selected post is missing or its details are not loaded, one openPost job is posted per
// selection and "Loading" is shown. If the post is still missing after that and no job runs, the
// view returns to the category.
void App::drawForumPost(const Snapshot& snapshot) {
  const ForumBoard& board = snapshot.board;
  const BoardPost* shown = findBoardPost(board, selectedPost_);
  if (shown == nullptr || !shown->detailLoaded) {
    // loadedPost_ is cleared by openForumPost, so each new selection loads once. Selecting "p1"
    // posts openPost("p1") and sets loadedPost_ to "p1". Later frames take the else branch instead
    // of posting again.
    if (loadedPost_ != selectedPost_ && snapshot.busy.empty()) {
      loadedPost_ = selectedPost_;
      const std::string id = selectedPost_;
      post("Opening post", [id](Core& core) { core.openPost(id); });
    } else if (shown == nullptr && snapshot.busy.empty()) {
      // Opened and still not on the board: the post was deleted.
      openForumPost(selectedCategory_, "");
      return;
    }
    mutedText("Loading the post...");
    return;
  }
  const BoardPost& open = *shown;
  const bool idle = snapshot.busy.empty();
  const bool moderator = isForumModerator(board);
  const std::string& self = snapshot.state.identity.handle;
  if (ImGui::Button("Back")) {
    openForumPost(selectedCategory_, "");
    return;
  }
  if (!board.banned) {
    ImGui::SameLine();
    if (ImGui::Button("Report")) {
      // Report toggles the post's report form and closes any reply's report form. The text is
      // wiped only when the form opens.
      reportOpen_ = !reportOpen_;
      reportReplyId_.clear();
      if (reportOpen_) reportText_.fill('\0');
    }
  }
  ImGui::SameLine();
  // Pinned state is read this frame, and the job sets the opposite of it.
  const bool pinned = isPinned(snapshot, open.id);
  if (jobButton(pinned ? "Unpin" : "Pin", idle)) {
    const std::string id = open.id;
    post(pinned ? "Unpinning" : "Pinning", [id, pinned](Core& core) { core.setPinned(id, !pinned); });
  }
  if (moderator) {
    ImGui::SameLine();
    if (jobButton("Delete post", idle)) {
      const std::string id = open.id;
      post("Deleting post", [id](Core& core) { core.deletePost(id); });
    }
  }
  ImGui::PushFont(uiFonts().heading != nullptr ? uiFonts().heading : ImGui::GetFont());
  wrappedText(open.title);
  ImGui::PopFont();
  mutedText(("@" + open.by + "   " + formatTime(open.ts, true)).c_str());
  wrappedText(open.body);
  // Moderators may ban the author unless the author is the forum owner or this account. Setting
  // banTarget_ opens the ban form.
  if (moderator && open.by != forumOwner_ && open.by != self && ImGui::Button("Ban author")) {
    banTarget_ = open.by;
    banReason_.fill('\0');
  }
  if (reportOpen_) drawForumReportForm(snapshot, open.id, "");
  if (!banTarget_.empty()) drawForumBanForm(snapshot);
  drawForumReplies(snapshot, open);
}

void App::drawForumReplies(const Snapshot& snapshot, const BoardPost& open) {
  const ForumBoard& board = snapshot.board;
  const bool idle = snapshot.busy.empty();
  const bool moderator = isForumModerator(board);
  const std::string& self = snapshot.state.identity.handle;
  for (const BoardReply& reply : open.replies) {
    ImGui::PushID(reply.id.c_str());
    ImGui::Separator();
    mutedText(("by @" + reply.by).c_str());
    wrappedText(reply.body);
    if (!board.banned && ImGui::Button("Report")) {
      // Clicking the same reply's Report again closes its form, while another reply switches the
      // form to that reply. The post-level form is closed so only one report form is open at a
      // time.
      reportReplyId_ = reportReplyId_ == reply.id ? std::string() : reply.id;
      reportOpen_ = false;
      if (!reportReplyId_.empty()) reportText_.fill('\0');
    }
    if (moderator) {
      ImGui::SameLine();
      if (jobButton("Delete", idle)) {
        const std::string postId = open.id;
        const std::string replyId = reply.id;
        post("Deleting reply", [postId, replyId](Core& core) { core.deleteReply(postId, replyId); });
      }
      if (reply.by != forumOwner_ && reply.by != self) {
        ImGui::SameLine();
        if (ImGui::Button("Ban")) {
          banTarget_ = reply.by;
          banReason_.fill('\0');
        }
      }
    }
    if (reportReplyId_ == reply.id) drawForumReportForm(snapshot, open.id, reply.id);
    ImGui::PopID();
  }
  ImGui::Separator();
  if (board.banned) {
    ImGui::TextWrapped("Replies are off while you are banned.");
    return;
  }
  // The box empties once the sent reply shows on the post; a refused one keeps its text.
  if (replySentAt_ >= 0 && replyArrived(open, replySentAt_, self, trimSpace(reply_.data()))) {
    reply_.fill('\0');
    replySentAt_ = -1;
  }
  const float s = effectiveScale();
  ImGui::TextUnformatted("Reply");
  ImGui::InputTextMultiline("##reply", reply_.data(), reply_.size(), ImVec2(-1, 80 * s));
  if (primaryButton("Reply", hasText(reply_.data()) && idle && open.detailLoaded, false)) {
    const std::string postId = open.id;
    const std::string body = reply_.data();
    // This records the reply count before sending. With 5 replies the mark is 5, so only a reply
    // at index 5 or later clears the box.
    replySentAt_ = static_cast<int>(open.replies.size());
    post("Sending reply", [postId, body](Core& core) { core.replyToPost(postId, body); });
  }
}

// The report form of the open post, or of one of its replies when `replyId` is not empty.
void App::drawForumReportForm(const Snapshot& snapshot, const std::string& postId, const std::string& replyId) {
  ImGui::SetNextItemWidth(-1);
  // The post form and the reply form use different ids so the two fields never share an id.
  ImGui::InputTextWithHint(replyId.empty() ? "##reportpost" : "##reportreply", "false info", reportText_.data(),
                           reportText_.size());
  if (primaryButton("Send report", hasText(reportText_.data()) && snapshot.busy.empty(), false)) {
    const std::string reason = reportText_.data();
    post("Sending report", [postId, replyId, reason](Core& core) { core.reportBoardItem(postId, replyId, reason); });
    // Sending closes both report forms. The text remains in the buffer until a form is opened
    // again and wipes it.
    reportOpen_ = false;
    reportReplyId_.clear();
  }
}

// Shown while banTarget_ is non-empty. Confirming needs a non-blank reason and an idle worker.
// Clearing the target after posting closes the form.
void App::drawForumBanForm(const Snapshot& snapshot) {
  ImGui::Text("Ban @%s", banTarget_.c_str());
  ImGui::SetNextItemWidth(-1);
  ImGui::InputTextWithHint("##banpost", "Why ban this account?", banReason_.data(), banReason_.size());
  if (primaryButton("Confirm ban", hasText(banReason_.data()) && snapshot.busy.empty(), false)) {
    const std::string user = banTarget_;
    const std::string reason = banReason_.data();
    post("Banning account", [user, reason](Core& core) { core.banUser(user, reason); });
    banTarget_.clear();
  }
  ImGui::SameLine();
  if (ImGui::Button("Cancel ban")) banTarget_.clear();
}

}  // namespace halyx
