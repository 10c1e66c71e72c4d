// gate.cpp: the signed-out panel with its "Log in" and "Sign up" switch.
#include <imgui.h>

#include "appearance/appearance.h"
#include "ui/app.h"
#include "ui/widgets.h"

namespace halyx {
namespace {

// A tab switch button: the current tab is drawn in the accent style.
bool tabButton(const char* label, bool current) {
  if (current) primaryButtonStyle();
  const bool clicked = ImGui::Button(label);
  if (current) popPrimaryButtonStyle();
  return clicked;
}

}  // namespace

void App::drawGate(const Snapshot& snapshot) {
  beginPanel("gate", 560, ImGui::GetIO().DisplaySize.y / effectiveScale() - 36.0f);
  panelHeading(16, "Halyx DM", "Log in or create an account");
  if (tabButton("Log in", gateTab_ == 0) && gateTab_ != 0) {
    gateTab_ = 0;
    focusUnlockPin_ = true;
  }
  ImGui::SameLine();
  if (tabButton("Sign up", gateTab_ == 1)) gateTab_ = 1;
  // Only a PC without an account can become another device of one.
  if (!snapshot.fileExists) {
    if (tabButton("Link this PC to an existing account", gateTab_ == 2)) gateTab_ = 2;
  } else if (gateTab_ == 2) {
    gateTab_ = 0;
  }
  ImGui::Separator();
  if (gateTab_ == 1) {
    drawWelcome(snapshot);
  } else if (gateTab_ == 2) {
    drawLinkStart(snapshot);
  } else {
    drawUnlock(snapshot);
  }
  endPanel();
}

}  // namespace halyx
