// forum_moderation.cpp: the Forums page's moderation section for the owner and moderators:
// granting and revoking moderator permissions, the reports with a way to their post, and the
// bans with a way to lift them.
#include <string>

#include <imgui.h>

#include "appearance/appearance.h"
#include "ui/app.h"
#include "ui/forums.h"
#include "ui/widgets.h"

namespace halyx {

// Everything below is drawn only while the Moderation header is expanded. A collapsed header
// returns at once. The three sections all read the current snapshot's board.
void App::drawForumModeration(const Snapshot& snapshot) {
  const ForumBoard& board = snapshot.board;
  const bool idle = snapshot.busy.empty();
  ImGui::Spacing();
  if (!ImGui::CollapsingHeader("Moderation")) return;
  mutedText("Give moderator permissions");
  ImGui::SetNextItemWidth(200 * effectiveScale());
  ImGui::InputTextWithHint("##moduser", "username", modUser_.data(), modUser_.size(),
                           ImGuiInputTextFlags_CharsNoBlank);
  ImGui::SameLine();
  // The name is read from the field every frame. Grant is enabled only while canGrantModerator
  // accepts it, meaning a valid username other than the forum owner, and no job is busy.
  const std::string name = modUser_.data();
  if (jobButton("Grant", canGrantModerator(name, forumOwner_) && idle)) {
    post("Granting moderator", [name](Core& core) { core.addModerator(name); });
  }
  for (const std::string& mod : board.mods) {
    // Pushing each moderator's name as the id keeps the many Revoke buttons distinct.
    ImGui::PushID(mod.c_str());
    ImGui::Text("@%s", mod.c_str());
    ImGui::SameLine();
    // The moderator's name is copied into the job's capture, so the job keeps it after this
    // frame's board is replaced.
    if (jobButton("Revoke", idle)) post("Revoking moderator", [mod](Core& core) { core.removeModerator(mod); });
    ImGui::PopID();
  }
  if (board.mods.empty()) {
    wrappedColored(mutedColor(), "No moderators yet. You are the only one who can take this away.");
  }

  ImGui::Separator();
  ImGui::TextUnformatted("Reports");
  for (const BoardReport& report : board.reports) {
    ImGui::PushID(report.id.c_str());
    ImGui::TextWrapped("%s%s", report.reply.empty() ? "Post: " : "Reply on: ", report.title.c_str());
    mutedText(("by @" + report.author + "   reported by @" + report.by).c_str());
    ImGui::TextWrapped("%s", report.reason.c_str());
    // Open is not gated on idle. The category comes from reportCategory: the report's own
    // category, else the category of the post on the board, else an empty string.
    if (ImGui::Button("Open")) openForumPost(reportCategory(board, report), report.post);
    ImGui::PopID();
  }
  if (board.reports.empty()) mutedText("No reports.");

  ImGui::Separator();
  ImGui::TextUnformatted("Bans");
  for (const BoardBan& ban : board.bans) {
    ImGui::PushID(ban.user.c_str());
    ImGui::Text("@%s   banned by @%s", ban.user.c_str(), ban.by.c_str());
    ImGui::SameLine();
    // The banned user's name is copied before posting the job that lifts the ban.
    if (jobButton("Unban", idle)) {
      const std::string user = ban.user;
      post("Lifting ban", [user](Core& core) { core.unbanUser(user); });
    }
    ImGui::PopID();
  }
  if (board.bans.empty()) mutedText("No bans.");
}

}  // namespace halyx
