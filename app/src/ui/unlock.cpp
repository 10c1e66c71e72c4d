// unlock.cpp: the "Log in" tab: unlocking the halyx of this PC with its PIN (and board), starting
// over when the PIN is lost, or, on a PC without a halyx, checking the username and PIN at the
// relay.
#include <imgui.h>

#include <memory>
#include <string>

#include "appearance/appearance.h"
#include "core/account/names.h"
#include "core/account/onboarding.h"
#include "core/account/pin_check.h"
#include "ui/app.h"
#include "ui/pin_buffer.h"
#include "ui/widgets.h"

namespace halyx {

// Whether this PC has a halyx file picks the local unlock or the relay check; the notice shows
// under either.
void App::drawUnlock(const Snapshot& snapshot) {
  if (snapshot.fileExists) {
    drawUnlockHere(snapshot);
  } else {
    drawRemoteCheck(snapshot);
  }
  if (!snapshot.notice.empty()) wrappedColored(kDangerColor, snapshot.notice);
}

void App::drawUnlockHere(const Snapshot& snapshot) {
  ImGui::TextWrapped("The PIN stays on this PC. This computer stays signed in until you press Log out.");
  const bool idle = snapshot.busy.empty();
  // A file without a PIN unlocks from one button, with no fields; the label depends only on
  // fileHasHello.
  if (!snapshot.fileHasPin) {
    const char* label = snapshot.fileHasHello ? "Unlock with Windows Hello" : "Unlock";
    if (primaryButton(label, idle)) postUnlock(snapshot, false);
  } else {
    // The username field appears only when the file records an account name.
    const bool askName = !snapshot.fileAccountName.empty();
    if (askName) {
      mutedText("Username");
      ImGui::SetNextItemWidth(-1);
      ImGui::InputTextWithHint("##user", "a-z, 0-9, _", username_.data(), username_.size(),
                               ImGuiInputTextFlags_CharsNoBlank);
    }
    mutedText("PIN");
    ImGui::SetNextItemWidth(-1);
    // One-shot: focus moves to the PIN field once and the flag is cleared.
    if (focusUnlockPin_) {
      ImGui::SetKeyboardFocusHere();
      focusUnlockPin_ = false;
    }
    // EnterReturnsTrue makes Enter in the PIN field act like the button.
    const bool enter = ImGui::InputText("##unlockpin", pin_.data(), pin_.size(),
                                        ImGuiInputTextFlags_Password |
                                            ImGuiInputTextFlags_EnterReturnsTrue);
    if (snapshot.fileHasVerifier) {
      mutedText("Device");
      ImGui::SameLine();
      ImGui::TextWrapped("%s", snapshot.deviceStatus.c_str());
    }
    // Every condition must hold: a valid username when asked, at least 8 PIN characters, a
    // matching device when the file needs a verifier, and no running job; a valid name and an
    // 8-character PIN with a mismatched device stay not ready.
    const bool ready = (!askName || isValidUsername(username_.data())) && pinLongEnough(pin_) &&
                       (!snapshot.fileHasVerifier || snapshot.deviceMatches) && idle;
    const bool clicked = primaryButton("Unlock", ready);
    // Enter submits only when ready, like the button.
    if ((clicked || enter) && ready) postUnlock(snapshot, true);
  }
  drawForgotPin(snapshot);
}

void App::drawForgotPin(const Snapshot& snapshot) {
  // Each press toggles the start-over panel.
  if (ImGui::Button("Forgot PIN")) forgotPinOpen_ = !forgotPinOpen_;
  if (!forgotPinOpen_) return;
  ImGui::TextWrapped(
      "There is no PIN reset. Without the PIN nobody can open this halyx, not even the people who "
      "run Halyx DM.");
  ImGui::TextWrapped(
      "You can set this halyx aside and create a new account with a new username. Your old "
      "messages stay locked in the old file and open again only with the old PIN.");
  ImGui::Checkbox("I understand my old messages stay locked", &startOverChecked_);
  if (primaryButton("Start over on this PC", startOverChecked_ && snapshot.busy.empty())) {
    postSetAside();
  }
}

void App::drawRemoteCheck(const Snapshot& snapshot) {
  ImGui::TextWrapped(
      "This PC has no halyx. The relay can still check the username, PIN, and board. It cannot "
      "open old messages.");
  mutedText("Username");
  ImGui::SetNextItemWidth(-1);
  ImGui::InputTextWithHint("##remoteuser", "a-z, 0-9, _", username_.data(), username_.size(),
                           ImGuiInputTextFlags_CharsNoBlank);
  mutedText("PIN");
  ImGui::SetNextItemWidth(-1);
  const bool enter = ImGui::InputText("##remotepin", pin_.data(), pin_.size(),
                                      ImGuiInputTextFlags_Password |
                                          ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::TextWrapped("If this account uses a board, plug it in before Check.");
  // The username is always required here, since no file supplies one; PIN length and idleness are
  // checked as for a local unlock.
  const bool ready = isValidUsername(username_.data()) && pinLongEnough(pin_) && snapshot.busy.empty();
  const bool clicked = primaryButton("Check", ready);
  if ((clicked || enter) && ready) postRemoteCheck();
  drawRemoteEmailCode(snapshot);
  if (!snapshot.onboardingMessage.empty()) wrappedColored(kGoodColor, snapshot.onboardingMessage);
}

void App::postUnlock(const Snapshot& snapshot, bool withPin) {
  // Without a PIN the job gets empty secret bytes; the username goes along only with a PIN and
  // when the file records a name, otherwise as an empty string.
  auto pin = std::make_shared<SecretBytes>(withPin ? secretCopyOf(pin_) : SecretBytes{});
  const std::string username =
      withPin && !snapshot.fileAccountName.empty() ? std::string(username_.data()) : "";
  const bool hello = snapshot.fileHasHello;
  post("Unlocking", [pin, username, hello](Core& core) { unlockJob(core, username, *pin, hello); });
  // The job holds its own copy, so the typed PIN is wiped right after posting.
  wipePin();
}

void App::postRemoteCheck() {
  auto pin = std::make_shared<SecretBytes>(secretCopyOf(pin_));
  const std::string username = username_.data();
  Worker* worker = &worker_;
  post("Checking PIN", [worker, pin, username](Core& core) {
    WorkerResults& results = worker->results();
    // Cleared before the relay call, so while it runs, or if it throws, the previous check's
    // message and email id are not left in place.
    results.onboardingMessage.clear();
    results.pendingEmailId.clear();
    const PinCheckResult result = core.checkPinOnRelay(username, *pin);
    // The PIN copy is wiped as soon as the relay check returns.
    secureWipe(pin->data(), pin->size());
    results.onboardingMessage = result.text;
    results.pendingEmailId = result.emailId;
  });
  wipePin();
}

void App::postSetAside() {
  Worker* worker = &worker_;
  post("Setting the old halyx aside",
       [worker](Core& core) { worker->results().onboardingMessage = core.setAsideHalyx(); });
  // The panel closes and its checkbox resets, so another start over needs a fresh confirmation;
  // the gate moves to tab 1.
  forgotPinOpen_ = false;
  startOverChecked_ = false;
  gateTab_ = 1;
}

}  // namespace halyx
