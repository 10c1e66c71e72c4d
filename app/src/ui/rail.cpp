// rail.cpp: the navigation rail: the account, the pages with their badges, "Log out" and the
// hosted relay's status.
#include "ui/rail.h"

#include <algorithm>
#include <string>

#include <imgui.h>

#include "appearance/icons.h"
#include "ui/app.h"
#include "ui/widgets.h"

namespace halyx {
namespace {

// One rail row: the icon number for iconTexture and drawIcon, the label, and the page a click
// selects.
struct RailItem {
  int icon;
  const char* label;
  Page page;
};

// Drawn top to bottom in this order; each label also forms its row's hidden id, so labels must
// differ.
constexpr RailItem kRailItems[] = {
    {11, "Messages", Page::Messages}, {21, "Communities", Page::Communities},
    {2, "Forums", Page::Forums},      {19, "Safety", Page::Safety},
    {14, "Wire", Page::Wire},         {12, "Devices", Page::Devices},
    {22, "Alerts", Page::Alerts},     {18, "Settings", Page::Settings},
};

// The radius is at least 9*s and grows with the text: at scale 1 a count 14 px wide gives max(9, 7
// + 5) = 12, centred 16 px left of `right`.
void drawBadge(int count, float right, float centreY) {
  const float s = effectiveScale();
  const std::string text = std::to_string(count);
  const ImVec2 textSize = ImGui::CalcTextSize(text.c_str());
  const float radius = std::max(9.0f * s, textSize.x * 0.5f + 5.0f * s);
  const ImVec2 centre(right - radius - 4.0f * s, centreY);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddCircleFilled(centre, radius, IM_COL32(168, 58, 58, 255));
  draw->AddText(ImVec2(centre.x - textSize.x * 0.5f, centre.y - textSize.y * 0.5f),
                IM_COL32(255, 255, 255, 255), text.c_str());
}

// One navigation item: its icon and label on a selectable row; true when clicked. The compact
// rail shows the icon alone, or the label alone where the icon could not be made.
bool drawRailItem(const RailItem& item, bool selected, bool compact) {
  const float s = effectiveScale();
  const float height = ImGui::GetFrameHeight();
  // The "##" prefix hides the label while keeping it as the id; icon and text are drawn afterwards
  // over the row.
  const bool clicked =
      ImGui::Selectable((std::string("##") + item.label).c_str(), selected, 0, ImVec2(0, height));
  const ImVec2 min = ImGui::GetItemRectMin();
  const float iconSize = 20 * s;
  const float iconTop = min.y + (height - iconSize) * 0.5f;
  if (compact && iconTexture(item.icon) != nullptr) {
    drawIcon(item.icon, ImVec2(min.x + (ImGui::GetItemRectSize().x - iconSize) * 0.5f, iconTop), iconSize);
    return clicked;
  }
  float textLeft = min.x + 4 * s;
  // Compact rows reach here only when the icon has no texture, and they show the label alone; the
  // full rail draws the icon first and starts the label past it.
  if (!compact) {
    drawIcon(item.icon, ImVec2(textLeft, iconTop), iconSize);
    textLeft += iconSize + ImGui::GetStyle().ItemSpacing.x;
  }
  ImGui::GetWindowDrawList()->AddText(
      ImVec2(textLeft, min.y + (height - ImGui::GetTextLineHeight()) * 0.5f),
      ImGui::GetColorU32(ImGuiCol_Text), item.label);
  return clicked;
}

}  // namespace

// Two danger alerts among five give 2; none among five give 5; an empty log gives 0, so no badge.
int alertsBadge(const AlertLog& alerts) {
  const auto danger = std::count_if(alerts.begin(), alerts.end(),
                                    [](const Alert& alert) { return alert.level == "danger"; });
  return static_cast<int>(danger > 0 ? danger : static_cast<long>(alerts.size()));
}

int messagesBadge(const ForumBoard& board, std::size_t unseenReports) {
  return isForumModerator(board) ? static_cast<int>(unseenReports) : 0;
}

// Order matters: any error wins even over TLS 1.3, a TLS 1.3 summary counts as sealed even when
// the relay is not enabled, and an enabled relay with, say, a TLS 1.2 summary shows that summary
// in the warning colour.
RelayLine describeRelay(const RelayStatus& relay) {
  if (!relay.lastError.empty()) return {"Offline", kDangerColor, relay.lastError};
  if (relay.tlsInfo.starts_with("TLSv1.3")) {
    return {"Sealed", kGoodColor, relay.tlsInfo + (relay.pinned ? "  pinned" : "")};
  }
  if (!relay.enabled) return {"Offline", kDangerColor, ""};
  return {relay.tlsInfo.empty() ? "Connecting" : relay.tlsInfo, kWarningColor, ""};
}

void App::drawRail(const Snapshot& snapshot, bool compact) {
  const float s = effectiveScale();
  // The 120 threshold is in unscaled pixels, unlike the sizes here that are multiplied by s.
  const bool wide = ImGui::GetContentRegionAvail().x >= 120.0f;
  drawIcon(16, ImGui::GetCursorScreenPos(), 22 * s);
  ImGui::Dummy(ImVec2(22 * s, 22 * s));
  if (wide) {
    ImGui::SameLine();
    ImGui::PushFont(uiFonts().heading != nullptr ? uiFonts().heading : ImGui::GetFont());
    ImGui::TextUnformatted("Halyx DM");
    ImGui::PopFont();
    mutedText(("@" + snapshot.state.identity.handle).c_str());
  }
  if (snapshot.state.identity.revoked) wrappedColored(kDangerColor, "Revoked");
  ImGui::Spacing();

  for (const RailItem& item : kRailItems) {
    const int badge = item.page == Page::Alerts     ? alertsBadge(snapshot.state.alerts)
                      : item.page == Page::Messages ? messagesBadge(snapshot.board, snapshot.unseenReports)
                                                    : 0;
    // Taken before the row is drawn, so the badge centres on that row.
    const ImVec2 itemPos = ImGui::GetCursorScreenPos();
    if (drawRailItem(item, page_ == item.page, compact)) page_ = item.page;
    // Badges appear only on the full rail; a count of 0 draws none.
    if (!compact && badge != 0) {
      drawBadge(badge, ImGui::GetItemRectMax().x, itemPos.y + ImGui::GetFrameHeight() * 0.5f);
    }
  }

  // Pushes Log out toward the bottom, keeping 148*s below it; with less room no spacer is added.
  const float bottom = ImGui::GetContentRegionAvail().y - 148.0f * s;
  if (bottom > 0) ImGui::Dummy(ImVec2(0, bottom));
  if (primaryButton("Log out", true)) requestLogout();

  if (wide) {
    const RelayLine line = describeRelay(relayStatusOf(snapshot.relays, RelayKind::Duz));
    wrappedColored(line.colour, line.headline);
    if (!line.detail.empty()) wrappedColored(line.colour, line.detail);
  }
  const std::string& tor = relayStatusOf(snapshot.relays, RelayKind::Duz).torStatus;
  // One line only: the running job with "...", else the notice, else the Tor status.
  if (!snapshot.busy.empty()) {
    wrappedColored(kWarningColor, snapshot.busy + "...");
  } else if (!snapshot.notice.empty()) {
    wrappedColored(kDangerColor, snapshot.notice);
  } else if (!tor.empty()) {
    mutedText(tor.c_str());
  }
}

}  // namespace halyx
