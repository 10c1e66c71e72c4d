// link_wait.cpp: the screen of a new device waiting for the primary device to approve it. The
// Worker polls the link; the only job here gives the link up.
#include <imgui.h>

#include "appearance/appearance.h"
#include "ui/app.h"
#include "ui/widgets.h"

namespace halyx {

void App::drawLinkWait(const Snapshot& snapshot) {
  beginPanel("link", 480, 420);
  panelHeading(4, "Link this device", "Approve it from the primary device");
  ImGui::TextWrapped("On the primary device open Devices, enter this code, and compare the fingerprint.");
  headingText(snapshot.linkCode.c_str());
  mutedText("Fingerprint");
  wrappedColored(kWarningColor, snapshot.linkFingerprint);
  mutedText("Waiting for approval. The code expires in 10 minutes.");
  if (!snapshot.notice.empty()) wrappedColored(kDangerColor, snapshot.notice);
  if (ImGui::Button("Cancel") && snapshot.busy.empty()) {
    post("Cancelling the link", [](Core& core) { core.cancelLink(); });
  }
  endPanel();
}

}  // namespace halyx
