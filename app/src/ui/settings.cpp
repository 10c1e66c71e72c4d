// settings.cpp: the Settings page: message requests, the appearance, the app lock, logging out,
// how the halyx key is protected, and the transport with its certificate pins.
#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

#include "appearance/appearance.h"
#include "core/http/certificate_pins.h"
#include "ui/app.h"
#include "ui/pin_buffer.h"
#include "ui/widgets.h"

namespace halyx {
namespace {

// Shown verbatim under the transport details by drawTransport.
constexpr const char* kTransportNote =
    "The relay requires TLS 1.3 with certificate and hostname verification. There is no cleartext "
    "local relay and no direct connection. Halyx DM starts Tor in the background on port 9050. If "
    "Tor Browser is already open, that port (9150) is used instead. Tor looks up the relay name.";

}  // namespace

// Everything on the page sits in one child region, its sections separated in this order.
void App::drawSettings(const Snapshot& snapshot) {
  ImGui::BeginChild("settings", ImVec2(0, 0), false);
  const bool idle = snapshot.busy.empty();
  drawProfileSection(snapshot);
  ImGui::Separator();

  mutedText("Friend requests and messages use this username. Only one account can have it.");
  // A local copy lets the checkbox flip for this frame; the setting changes only through the
  // posted job, so a click while busy shows for one frame and then reverts to the snapshot's
  // value.
  bool open = snapshot.state.requestsOpen;
  if (ImGui::Checkbox("Accept message requests", &open) && idle) {
    post(open ? "Opening requests" : "Closing requests", [open](Core& core) { core.setRequestsOpen(open); });
  }
  ImGui::SameLine();
  helpMarker(
      "On lets a new username send you a message request. Off drops requests from usernames you have "
      "not accepted. Forums stay public.");
  ImGui::Separator();

  drawAppearanceSection();
  ImGui::Separator();

  drawLockSettings();
  if (primaryButton("Log out", true)) requestLogout();
  mutedText("Stays signed in on this PC until you press Log out.");
  ImGui::Separator();

  headingText("Halyx key protection:");
  wrappedColored(kGoodColor, snapshot.keyProtectionSummary);
  ImGui::PushStyleColor(ImGuiCol_Text, mutedColor());
  ImGui::TextWrapped(
      "The halyx key is never stored on disk in usable form. Set a PIN so malware running as you can't "
      "silently ask the TPM to unwrap it.");
  ImGui::PopStyleColor();
  drawFirmwareLines(snapshot);
  ImGui::Separator();

  drawTransport(snapshot);
  ImGui::Separator();
  ImGui::Text("Profile: %s   Device ID: %s", snapshot.profile.c_str(), snapshot.state.identity.deviceId.c_str());
  ImGui::EndChild();
}

// Only an account made with a board has an image: it was written once, on the computer that
// signed up, and is never written again.
void App::drawFirmwareLines(const Snapshot& snapshot) {
  // Accounts with no second verifier id show no firmware lines at all.
  if (snapshot.state.identity.verifierId2.empty()) return;
  if (snapshot.accountFirmwareHere) {
    ImGui::TextWrapped("Firmware for this account: %s", snapshot.accountFirmwarePath.c_str());
  } else {
    ImGui::TextWrapped("This account's firmware was issued once and is not on this PC. It cannot be built again.");
  }
  helpMarker("The file is the verifier firmware with this account's public ids. A second copy is never written.");
}

void App::drawLockSettings() {
  headingText("App lock");
  ImGui::SetNextItemWidth(220);
  // The array's full size is passed, so typing stops one short and the text stays NUL-terminated
  // for strlen and strcmp.
  ImGui::InputTextWithHint("##newpin", "New PIN (8 or more)", pin_.data(), pin_.size(), ImGuiInputTextFlags_Password);
  ImGui::SetNextItemWidth(220);
  ImGui::InputTextWithHint("##confirmpin", "Confirm", pinConfirm_.data(), pinConfirm_.size(),
                           ImGuiInputTextFlags_Password);
  // This desktop has no presence check, so the box stays off and says why.
  ImGui::BeginDisabled();
  // Disabled, so requireHello_ keeps whatever value it holds; that value is still sent with the
  // new PIN.
  ImGui::Checkbox("Require Windows Hello", &requireHello_);
  ImGui::EndDisabled();
  ImGui::SameLine();
  helpMarker(
      "A presence check on top of encryption. The cryptographic protection comes from this PC's TPM "
      "(or, without one, from files only your user can read) plus Argon2id if you set a PIN.");
  mutedText("Not available: this desktop offers no presence check.");
  const std::string problem = pinChangeProblem(pin_, pinConfirm_);
  if (!problem.empty()) wrappedColored(kDangerColor, problem);
  // Ready only when a PIN is typed and pinChangeProblem finds nothing, that is, both fields match
  // and hold at least 8 characters.
  const bool ready = pin_[0] != '\0' && problem.empty();
  // The click counts only when ready.
  if (primaryButton("Apply lock settings", ready, false) && ready) {
    // The job gets its own shared copy because wipePin runs right after posting, before the job;
    // the job wipes that copy once setPin returns.
    auto pin = std::make_shared<SecretBytes>(secretCopyOf(pin_));
    const bool hello = requireHello_;
    post("Re-wrapping halyx key", [pin, hello](Core& core) {
      core.setPin(*pin, hello);
      secureWipe(pin->data(), pin->size());
    });
    wipePin();
  }
  ImGui::PushStyleColor(ImGuiCol_Text, mutedColor());
  ImGui::TextWrapped(
      "This desktop cannot keep other programs from capturing this window. Pressing a screenshot key "
      "hides the window's contents for a moment.");
  ImGui::PopStyleColor();
}

void App::drawTransport(const Snapshot& snapshot) {
  headingText("Transport");
  const RelayStatus& relay = relayStatusOf(snapshot.relays, RelayKind::Duz);
  ImGui::Text("%s: %s", relayLabel(RelayKind::Duz).c_str(), relay.url.c_str());
  // Empty TLS info means no connection yet, shown in words.
  ImGui::TextWrapped("   %s | cert pinning: %s | route: %s",
                     relay.tlsInfo.empty() ? "not connected yet" : relay.tlsInfo.c_str(),
                     relay.pinned ? "on" : "off", relay.torStatus.c_str());
  ImGui::TextWrapped("   relay signing key: %s",
                     relay.signerKey.empty() ? "(learned from loopback)" : relay.signerKey.c_str());
  ImGui::TextWrapped("%s", kTransportNote);
  if (ImGui::Button("Show Skyhold certificate pins") && snapshot.busy.empty()) {
    // The job writes the pin text into the worker's results through this pointer instead of
    // returning it; listRelayPins reports failure through `error`, which certificatePinsText folds
    // into that text.
    Worker* worker = &worker_;
    post("Fetching certificate chain", [worker](Core& core) {
      std::string error;
      const std::vector<CertificatePin> pins = listRelayPins(core.relayEndpoint(RelayKind::Duz), error);
      worker->results().certificatePins = certificatePinsText(pins, error);
    });
  }
  // Nothing more is drawn until some pin text exists.
  if (snapshot.certificatePins.empty()) return;
  // Copied because the multiline box needs a writable buffer; size + 1 counts the terminating NUL,
  // and read-only mode keeps the copy from changing.
  std::string pins = snapshot.certificatePins;
  ImGui::InputTextMultiline("##pins", pins.data(), pins.size() + 1, ImVec2(-1, 140),
                            ImGuiInputTextFlags_ReadOnly);
  ImGui::TextWrapped("Put chosen pins in HALYX_DUZ_RELAY_PINS (halyxdm.env). Include a backup pin.");
}

}  // namespace halyx
