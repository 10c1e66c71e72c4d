// welcome.cpp: the "Sign up" tab: username, PIN, the second check (a verification board or an
// e-mail code), the terms, and the "Creating account" job.
#include <imgui.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "appearance/appearance.h"
#include "core/account/names.h"
#include "core/account/onboarding.h"
#include "core/board/board_setup.h"
#include "core/email/email_address.h"
#include "ui/app.h"
#include "ui/pin_buffer.h"
#include "ui/terms_text.h"
#include "ui/widgets.h"

namespace halyx {
namespace {

// Bullets shown by drawSignUpBoard once the firmware file exists, in the order the buttons must be
// pressed to put the board in upload mode.
constexpr const char* kBoardSteps[] = {
    "Hold the BOOT button.",
    "Press RESET, then let RESET go.",
    "Let BOOT go. A drive named RP2350 appears.",
    "Halyx DM copies the firmware onto that drive.",
    "Leave the board plugged in after the drive disappears.",
};

}  // namespace

// Redrawn every frame from the snapshot. The username, PIN and email checks are recomputed from
// the current buffers each time, and together with the terms box and no running job they decide
// whether Create account is enabled.
void App::drawWelcome(const Snapshot& snapshot) {
  // With an account file present, only this line is drawn and the rest of the form is skipped.
  if (snapshot.fileExists) {
    ImGui::TextWrapped("This PC already has an account. Use Log in.");
    return;
  }
  // Only a message starting with this text is shown here, in the good colour.
  if (snapshot.onboardingMessage.starts_with("The old halyx was set aside")) {
    wrappedColored(kGoodColor, snapshot.onboardingMessage);
  }
  // busy holds the name of a running job, so an empty string means no job is running.
  const bool idle = snapshot.busy.empty();

  mutedText("Username");
  ImGui::SetNextItemWidth(-1);
  ImGui::InputTextWithHint("##handle", "a-z, 0-9, _", username_.data(), username_.size(),
                           ImGuiInputTextFlags_CharsNoBlank);
  const bool usernameOk = isValidUsername(username_.data());
  // The error appears only after something was typed, so an empty field is never shown in red.
  if (username_[0] != '\0' && !usernameOk) {
    wrappedColored(kDangerColor, "Use 3-24 characters: a-z, 0-9, _");
  }

  mutedText("PIN");
  ImGui::SetNextItemWidth(-1);
  ImGui::InputText("##pin", pin_.data(), pin_.size(), ImGuiInputTextFlags_Password);
  const bool pinOk = pinLongEnough(pin_);
  if (pin_[0] != '\0' && !pinOk) wrappedColored(kDangerColor, "Use at least 8 characters");

  // Checkbox returns true only on the frame it changes. Unticking clears copyDone_, so ticking
  // again starts from "Waiting for the RP2350 drive."
  if (ImGui::Checkbox("Use a verification board", &useBoard_) && !useBoard_) copyDone_ = false;
  helpMarker(
      "Optional. Skip this and an email code is the second check. The address is not stored on "
      "the relay.");
  if (useBoard_) {
    // Runs before drawing so that copyDone_ and bootDrivePresent_ are already up to date for this
    // frame's status text.
    watchBootDrive(snapshot);
    // Building firmware needs a valid username and PIN and no running job.
    drawSignUpBoard(snapshot, usernameOk && pinOk && idle);
  }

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

  // An email is needed only without the board. A ticked but not yet ready board still allows
  // sign-up.
  const bool ready = usernameOk && pinOk && (useBoard_ || isValidEmail(email_.data())) &&
                     termsChecked_ && idle;
  if (primaryButton("Create account", ready)) postCreateAccount(snapshot);
  if (!snapshot.notice.empty()) wrappedColored(kDangerColor, snapshot.notice);
}

void App::drawSignUpBoard(const Snapshot& snapshot, bool canBuild) {
  if (!snapshot.firmwareSlotReady) {
    ImGui::TextWrapped("Build firmware once for this account. That file is never built again.");
    if (primaryButton("Build firmware", canBuild)) {
      post("Building firmware", [](Core& core) { buildBoardFirmware(core); });
    }
    return;
  }
  ImGui::TextUnformatted("Put the board in upload mode");
  for (const char* step : kBoardSteps) ImGui::BulletText("%s", step);
  // Status lines in order of precedence: device ready, then plugged in, then waiting. While any
  // job runs, none of the waiting lines is shown. After a copy, nothing is shown here while the
  // boot drive is still present.
  if (snapshot.firmwareSlotDeviceReady) {
    wrappedColored(kGoodColor, "The board is connected. Its light blinks green when it is ready.");
  } else if (snapshot.deviceConnected) {
    ImGui::TextWrapped("The board is plugged in. %s", snapshot.deviceStatus.c_str());
  } else if (snapshot.busy.empty()) {
    if (!copyDone_) {
      ImGui::TextWrapped("Waiting for the RP2350 drive.");
    } else if (!bootDrivePresent_) {
      ImGui::TextWrapped("Firmware copied. Waiting for the board to restart.");
    }
  }
  // A local copy, because InputText takes a mutable buffer. size + 1 covers the terminator. The
  // field is read-only, so the path can be selected but not edited.
  std::string path = snapshot.firmwareSlotText;
  ImGui::SetNextItemWidth(-1);
  ImGui::InputText("##fwpath", path.data(), path.size() + 1, ImGuiInputTextFlags_ReadOnly);
  mutedText(snapshot.deviceStatus.c_str());
}

// Copies the firmware once each time the boot drive appears. On success, copyDone_ is set. On
// failure, another attempt waits 1.5 s. A ready device ends the watch, and no firmware file means
// nothing to copy.
void App::watchBootDrive(const Snapshot& snapshot) {
  if (snapshot.firmwareSlotDeviceReady) {
    copyDone_ = true;
    return;
  }
  if (!snapshot.firmwareSlotReady) return;
  bootDrivePresent_ = !findBootDrive_().empty();
  if (copyJob_) {
    const CopyOutcome outcome = copyJob_->load();
    if (outcome == CopyOutcome::Running) return;
    copyJob_.reset();
    if (outcome == CopyOutcome::Failed) {
      retryAt_ = ImGui::GetTime() + 1.5;
      copiedToThisDrive_ = false;
    } else {
      copyDone_ = true;
      copiedToThisDrive_ = bootDrivePresent_;
    }
    return;
  }
  // The drive is gone, so its next appearance gets a fresh copy.
  if (!bootDrivePresent_) {
    copiedToThisDrive_ = false;
    return;
  }
  // Copy at most once per appearance of the drive, not before the retry time, and not while
  // another job runs.
  if (copiedToThisDrive_ || ImGui::GetTime() < retryAt_ || !snapshot.busy.empty()) return;
  // Set before posting, so the next frame does not post a second copy.
  copiedToThisDrive_ = true;
  // The job reports its own outcome: the snapshot may not show it busy before it has run.
  auto copy = std::make_shared<std::atomic<CopyOutcome>>(CopyOutcome::Running);
  copyJob_ = copy;
  post("Copying firmware to the board", [copy](Core& core) {
    try {
      copyFirmwareToBoard(core);
      copy->store(CopyOutcome::Done);
    } catch (...) {
      copy->store(CopyOutcome::Failed);
      throw;
    }
  });
}

// Copies the form into a request owned by the job, because wipePin clears the PIN buffer right
// after posting.
void App::postCreateAccount(const Snapshot& snapshot) {
  auto request = std::make_shared<SignUpRequest>();
  request->username = username_.data();
  request->pin.assign(pin_.data(), pin_.data() + std::strlen(pin_.data()));
  request->email = email_.data();
  // The account requires the board only when it is ticked and actually ready, as the text drawn
  // above says.
  request->useBoard = useBoard_ && snapshot.firmwareSlotDeviceReady;
  Worker* worker = &worker_;
  post("Creating account", [worker, request](Core& core) {
    const std::string message = createAccountJob(core, *request);
    // An empty result leaves onboardingMessage as it was. A message starting "The old halyx was
    // set aside" is then shown by drawWelcome.
    if (!message.empty()) worker->results().onboardingMessage = message;
  });
  wipePin();
}

}  // namespace halyx
