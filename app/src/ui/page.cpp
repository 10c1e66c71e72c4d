// page.cpp: the page pane: the page's heading and its screen, and the Alerts page.
#include <imgui.h>

#include "ui/app.h"
#include "ui/widgets.h"
#include "appearance/appearance.h"

namespace halyx {
namespace {

// The icon number is handed to panelHeading with the title and subtitle.
struct PageHeading {
  int icon;
  const char* title;
  const char* subtitle;
};

// Indexed by Page; Messages has no heading.
constexpr PageHeading kPageHeadings[] = {
    {0, nullptr, nullptr},
    {19, "Safety", "Compare these digits before you trust a contact."},
    {14, "Wire", "What leaves this PC, and what the relay is allowed to see."},
    {12, "Devices", "Only the primary device can add or revoke one."},
    {22, "Alerts", "Key changes and new devices show up here."},
    {18, "Settings", "Lock, route, and how this window looks."},
    {2, "Forums", "Public. Pick a category, or make one."},
    {21, "Communities", "Channels and roles. A hidden channel is not sent."},
};

// Unknown levels, "info" included, get the neutral colour.
ImVec4 alertColour(const std::string& level) {
  if (level == "danger") return kDangerColor;
  if (level == "warn") return kWarningColor;
  return kNeutralColor;
}

}  // namespace

void App::drawPage(const Snapshot& snapshot) {
  // Indexed by the page's enum value, so kPageHeadings must list the pages in Page's order.
  const PageHeading& heading = kPageHeadings[static_cast<int>(page_)];
  if (heading.title != nullptr) panelHeading(heading.icon, heading.title, heading.subtitle);
  // The other pages' screens draw here as they arrive.
  switch (page_) {
    case Page::Messages: drawChat(snapshot); break;
    case Page::Safety: drawSecurity(snapshot); break;
    case Page::Alerts: drawAlerts(snapshot); break;
    case Page::Devices: drawDevices(snapshot); break;
    case Page::Settings: drawSettings(snapshot); break;
    case Page::Wire: drawWire(snapshot); break;
    case Page::Forums: drawForums(snapshot); break;
    case Page::Communities: drawCommunities(snapshot); break;
    // A page with no case here shows only its heading.
    default: break;
  }
}

// Lists alerts in the snapshot's order inside a child that fills the rest of the pane. Each alert
// shows its time in the level's colour, then its text. Info text uses the normal text colour and
// other levels reuse their colour.
void App::drawAlerts(const Snapshot& snapshot) {
  ImGui::BeginChild("alerts", ImVec2(0, 0), false);
  for (const Alert& alert : snapshot.state.alerts) {
    const ImVec4 colour = alertColour(alert.level);
    ImGui::TextColored(colour, "%s", formatTime(alert.time, true).c_str());
    ImGui::SameLine();
    wrappedColored(alert.level == "info" ? ImGui::GetStyleColorVec4(ImGuiCol_Text) : colour,
                   alert.text);
    ImGui::Separator();
  }
  ImGui::EndChild();
}

}  // namespace halyx
