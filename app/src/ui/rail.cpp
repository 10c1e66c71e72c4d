// rail.cpp: the navigation rail: the account, the pages with their badges, "Log out" and the
// hosted relay's status.
#include "ui/rail.h"

#include <algorithm>
#include <string>

#include <imgui.h>

#include "ui/app.h"
#include "ui/widgets.h"

namespace halyx {
namespace {

struct RailItem {
  const char* label;
  Page page;
};

constexpr RailItem kRailItems[] = {
    {"Messages", Page::Messages}, {"Communities", Page::Communities}, {"Forums", Page::Forums},
    {"Safety", Page::Safety},     {"Wire", Page::Wire},               {"Devices", Page::Devices},
    {"Alerts", Page::Alerts},     {"Settings", Page::Settings},
};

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

}  // namespace

int alertsBadge(const AlertLog& alerts) {
  const auto danger = std::count_if(alerts.begin(), alerts.end(),
                                    [](const Alert& alert) { return alert.level == "danger"; });
  return static_cast<int>(danger > 0 ? danger : static_cast<long>(alerts.size()));
}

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
  const bool wide = ImGui::GetContentRegionAvail().x >= 120.0f;
  if (wide) {
    ImGui::PushFont(uiFonts().heading != nullptr ? uiFonts().heading : ImGui::GetFont());
    ImGui::TextUnformatted("Halyx DM");
    ImGui::PopFont();
    mutedText(("@" + snapshot.state.identity.handle).c_str());
  }
  if (snapshot.state.identity.revoked) wrappedColored(kDangerColor, "Revoked");
  ImGui::Spacing();

  for (const RailItem& item : kRailItems) {
    const int badge = item.page == Page::Alerts ? alertsBadge(snapshot.state.alerts) : 0;
    const ImVec2 itemPos = ImGui::GetCursorScreenPos();
    if (ImGui::Selectable(item.label, page_ == item.page, 0,
                          ImVec2(0, ImGui::GetFrameHeight()))) {
      page_ = item.page;
    }
    if (!compact && badge != 0) {
      drawBadge(badge, ImGui::GetItemRectMax().x, itemPos.y + ImGui::GetFrameHeight() * 0.5f);
    }
  }

  const float bottom = ImGui::GetContentRegionAvail().y - 148.0f * s;
  if (bottom > 0) ImGui::Dummy(ImVec2(0, bottom));
  if (primaryButton("Log out", true)) requestLogout();

  if (wide) {
    const RelayLine line = describeRelay(relayStatusOf(snapshot.relays, RelayKind::Duz));
    wrappedColored(line.colour, line.headline);
    if (!line.detail.empty()) wrappedColored(line.colour, line.detail);
  }
  const std::string& tor = relayStatusOf(snapshot.relays, RelayKind::Duz).torStatus;
  if (!snapshot.busy.empty()) {
    wrappedColored(kWarningColor, snapshot.busy + "...");
  } else if (!snapshot.notice.empty()) {
    wrappedColored(kDangerColor, snapshot.notice);
  } else if (!tor.empty()) {
    mutedText(tor.c_str());
  }
}

}  // namespace halyx
