// welcome.cpp: the "Sign up" tab: username, PIN, the second check (a verification board or an
// e-mail code), the terms, and the "Creating account" job.
#include <imgui.h>

#include <cstring>
#include <string>
#include <utility>

#include "appearance/appearance.h"
#include "core/account/names.h"
#include "core/account/onboarding.h"
#include "core/email/email_address.h"
#include "ui/app.h"
#include "ui/pin_buffer.h"
#include "ui/terms_text.h"
#include "ui/widgets.h"

namespace halyx {
namespace {

constexpr const char* kBoardSteps[] = {
    "Hold the BOOT button.",
    "Press RESET, then let RESET go.",
    "Let BOOT go. A drive named RP2350 appears.",
    "Halyx DM copies the firmware onto that drive.",
    "Leave the board plugged in after the drive disappears.",
};

}  // namespace

void App::drawWelcome(const Snapshot& snapshot) {
  if (snapshot.fileExists) {
    ImGui::TextWrapped("This PC already has an account. Use Log in.");
    return;
  }
  if (snapshot.onboardingMessage.starts_with("The old halyx was set aside")) {
    wrappedColored(kGoodColor, snapshot.onboardingMessage);
  }
  const bool idle = snapshot.busy.empty();

  mutedText("Username");
  ImGui::SetNextItemWidth(-1);
  ImGui::InputTextWithHint("##handle", "a-z, 0-9, _", username_.data(), username_.size(),
                           ImGuiInputTextFlags_CharsNoBlank);
  const bool usernameOk = isValidUsername(username_.data());
  if (username_[0] != '\0' && !usernameOk) {
    wrappedColored(kDangerColor, "Use 3-24 characters: a-z, 0-9, _");
  }

  mutedText("PIN");
  ImGui::SetNextItemWidth(-1);
  ImGui::InputText("##pin", pin_.data(), pin_.size(), ImGuiInputTextFlags_Password);
  const bool pinOk = pinLongEnough(pin_);
  if (pin_[0] != '\0' && !pinOk) wrappedColored(kDangerColor, "Use at least 8 characters");

  if (ImGui::Checkbox("Use a verification board", &useBoard_) && !useBoard_) copyDone_ = false;
  helpMarker(
      "Optional. Skip this and an email code is the second check. The address is not stored on "
      "the relay.");
  if (useBoard_) drawSignUpBoard(snapshot);

  if (useBoard_) {
    ImGui::TextWrapped("%s", snapshot.firmwareSlotDeviceReady
                                 ? "The board is ready, so this account will require it to unlock."
                                 : "The board is not ready yet. Create account still works "
                                   "without it.");
  } else {
    ImGui::TextWrapped("No board. The second check is an email code. Duz only keeps an id for it.");
    mutedText("Email");
    ImGui::SetNextItemWidth(-1);
    ImGui::InputText("##signupemail", email_.data(), email_.size());
    if (email_[0] != '\0' && !isValidEmail(email_.data())) {
      wrappedColored(kDangerColor, "Enter an email address");
    }
  }

  if (ImGui::Button(showTermsText_ ? "Hide the terms" : "Read the terms")) {
    showTermsText_ = !showTermsText_;
  }
  if (showTermsText_) drawTermsText();
  ImGui::Checkbox("I agree to the terms", &termsChecked_);

  const bool ready = usernameOk && pinOk && (useBoard_ || isValidEmail(email_.data())) &&
                     termsChecked_ && idle;
  if (primaryButton("Create account", ready)) postCreateAccount(snapshot);
  if (!snapshot.notice.empty()) wrappedColored(kDangerColor, snapshot.notice);
}

// The board part of sign-up. Building firmware and copying it to the board are not available in
// this build yet, so the build button stays disabled; the instructions and status still show.
void App::drawSignUpBoard(const Snapshot& snapshot) {
  if (!snapshot.firmwareSlotReady) {
    ImGui::TextWrapped("Build firmware once for this account. That file is never built again.");
    primaryButton("Build firmware", false);
    return;
  }
  ImGui::TextUnformatted("Put the board in upload mode");
  for (const char* step : kBoardSteps) ImGui::BulletText("%s", step);
  if (snapshot.firmwareSlotDeviceReady) {
    wrappedColored(kGoodColor, "The board is connected. Its light blinks green when it is ready.");
  } else if (snapshot.deviceConnected) {
    ImGui::TextWrapped("The board is plugged in. %s", snapshot.deviceStatus.c_str());
  } else if (snapshot.busy.empty()) {
    ImGui::TextWrapped("%s", copyDone_ ? "Firmware copied. Waiting for the board to restart."
                                       : "Waiting for the RP2350 drive.");
  }
  std::string path = snapshot.firmwareSlotText;
  ImGui::SetNextItemWidth(-1);
  ImGui::InputText("##fwpath", path.data(), path.size() + 1, ImGuiInputTextFlags_ReadOnly);
  mutedText(snapshot.deviceStatus.c_str());
}

void App::postCreateAccount(const Snapshot& snapshot) {
  auto request = std::make_shared<SignUpRequest>();
  request->username = username_.data();
  request->pin.assign(pin_.data(), pin_.data() + std::strlen(pin_.data()));
  request->email = email_.data();
  request->useBoard = useBoard_ && snapshot.firmwareSlotDeviceReady;
  Worker* worker = &worker_;
  post("Creating account", [worker, request](Core& core) {
    const std::string message = createAccountJob(core, *request);
    if (!message.empty()) worker->results().onboardingMessage = message;
  });
  wipePin();
}

}  // namespace halyx
