// terms.cpp: the terms screen of an account that has not agreed to them yet, and the terms text
// that the sign-up tab can show too.
#include <imgui.h>

#include "appearance/appearance.h"
#include "ui/app.h"
#include "ui/terms_text.h"
#include "ui/widgets.h"

namespace halyx {

void App::drawTermsText() {
  ImGui::BeginChild("terms-text", ImVec2(0, 220.0f * effectiveScale()), true);
  ImGui::TextUnformatted(kTermsTitle);
  for (const char* paragraph : kTermsParagraphs) {
    ImGui::Spacing();
    ImGui::TextWrapped("%s", paragraph);
  }
  ImGui::EndChild();
}

void App::drawTerms(const Snapshot& snapshot) {
  beginPanel("terms-accept", 560, 520);
  panelHeading(2, "Terms", "Agree before continuing on this PC.");
  drawTermsText();
  ImGui::Checkbox("I agree to the terms", &termsChecked_);
  if (primaryButton("I agree", termsChecked_ && snapshot.busy.empty())) {
    post("Saving agreement", [](Core& core) { core.acceptTerms(); });
  }
  if (!snapshot.notice.empty()) wrappedColored(kDangerColor, snapshot.notice);
  endPanel();
}

}  // namespace halyx
