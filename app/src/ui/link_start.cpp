// link_start.cpp: the signed-out tab of a PC without an account that makes it another device of an
// existing one: this PC's name in the account's device list and the PIN of its own halyx file.
#include <imgui.h>

#include <memory>
#include <string>

#include "appearance/appearance.h"
#include "core/core.h"
#include "ui/app.h"
#include "ui/pin_buffer.h"
#include "ui/widgets.h"

namespace halyx {

void App::drawLinkStart(const Snapshot& snapshot) {
  ImGui::TextWrapped(
      "Use this PC as one more device of an account you already have. The primary device, where the "
      "account was created, approves it.");
  mutedText("Device name");
  ImGui::SetNextItemWidth(-1);
  ImGui::InputTextWithHint("##linkname", "Linux PC", deviceName_.data(), deviceName_.size());
  mutedText("PIN for this PC (8 or more)");
  ImGui::SetNextItemWidth(-1);
  ImGui::InputText("##linkpin", pin_.data(), pin_.size(), ImGuiInputTextFlags_Password);
  const bool pinOk = pinLongEnough(pin_);
  if (pin_[0] != '\0' && !pinOk) wrappedColored(kDangerColor, "Use at least 8 characters");
  mutedText("This PIN opens the account on this PC only. Old messages stay on the other devices.");
  if (primaryButton("Start linking", pinOk && snapshot.busy.empty())) postStartLink();
  if (!snapshot.notice.empty()) wrappedColored(kDangerColor, snapshot.notice);
}

void App::postStartLink() {
  auto pin = std::make_shared<SecretBytes>(secretCopyOf(pin_));
  const std::string name = deviceName_.data();
  post("Starting the link", [pin, name](Core& core) {
    core.startLink(RelayKind::Duz, name, *pin);
    secureWipe(pin->data(), pin->size());
  });
  wipePin();
}

}  // namespace halyx
