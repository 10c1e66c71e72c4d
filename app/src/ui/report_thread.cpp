// report_thread.cpp: the "Halyx" conversation of the owner and moderators: the forum reports,
// newest first, each with a way to its post on the Forums page. Showing them marks them read.
#include <algorithm>
#include <string>
#include <vector>

#include <imgui.h>

#include "appearance/appearance.h"
#include "ui/app.h"
#include "ui/avatar.h"
#include "ui/forums.h"
#include "ui/widgets.h"

namespace halyx {

void App::drawReportThread(const Snapshot& snapshot) {
  const ForumBoard& board = snapshot.board;
  // Non-moderators get only a note, and the selected conversation is cleared.
  if (!isForumModerator(board)) {
    selectedConversation_.clear();
    wrappedColored(mutedColor(), "Reports are for the owner and moderators.");
    return;
  }
  std::vector<std::string> ids;
  for (const BoardReport& report : board.reports) ids.push_back(report.id);
  // Reports are marked read once per change in the list of ids, and only while no job runs; a busy
  // frame leaves lastReportIds_ untouched, so the next idle frame tries again. An empty list is
  // remembered but posts nothing.
  if (ids != lastReportIds_ && snapshot.busy.empty()) {
    lastReportIds_ = ids;
    if (!ids.empty()) post("Reading reports", [](Core& core) { core.markReportsSeen(); });
  }

  const float s = effectiveScale();
  ImGui::PushFont(uiFonts().heading != nullptr ? uiFonts().heading : ImGui::GetFont());
  ImGui::TextUnformatted("Halyx");
  ImGui::PopFont();
  wrappedColored(mutedColor(), "Reports from the forums. Open one to delete it or ban the account.");
  ImGui::BeginChild("halyx-reports", ImVec2(0, 0), false);
  if (board.reports.empty()) mutedText("No reports yet.");
  std::vector<const BoardReport*> newestFirst;
  for (const BoardReport& report : board.reports) newestFirst.push_back(&report);
  // Sorts pointers, leaving board.reports in place; reports with equal timestamps keep their board
  // order.
  std::stable_sort(newestFirst.begin(), newestFirst.end(),
                   [](const BoardReport* a, const BoardReport* b) { return a->ts > b->ts; });
  for (const BoardReport* report : newestFirst) {
    // Scopes the widget ids by report id so each "Open in Forums" button is distinct.
    ImGui::PushID(report->id.c_str());
    drawAvatar(report->by, 28 * s);
    ImGui::SameLine();
    ImGui::Text("@%s   %s", report->by.c_str(), formatTime(report->ts, false).c_str());
    ImGui::TextWrapped("%s %s: %s", report->reply.empty() ? "Post" : "Reply", report->title.c_str(),
                       report->reason.empty() ? "a report" : report->reason.c_str());
    const std::string text = reportedText(board, *report);
    if (!text.empty()) wrappedColored(mutedColor(), text);
    // Opens the reported post, then switches the page to Forums.
    if (ImGui::Button("Open in Forums")) {
      openForumPost(reportCategory(board, *report), report->post);
      page_ = Page::Forums;
    }
    ImGui::Separator();
    ImGui::PopID();
  }
  ImGui::EndChild();
}

}  // namespace halyx
