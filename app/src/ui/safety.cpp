// safety.cpp: the Safety page: the safety number to compare, a changed key to accept, the
// contact's signed devices, re-fetching them, blocking and reporting.
#include <algorithm>
#include <array>

#include <imgui.h>

#include "appearance/appearance.h"
#include "core/devices/account_fetch.h"
#include "ui/app.h"
#include "ui/widgets.h"

namespace halyx {
namespace {

// The combo's entries, in order; reportReason_ holds the chosen index.
constexpr std::array<const char*, 4> kReportReasons = {"spam", "abuse", "impersonation", "other"};

// The signed prekey's id after "#", or "none" when the device has no prekey.
std::string prekeyText(const ContactDevice& device) {
  return device.prekey ? "#" + std::to_string(device.prekey->spkId) : "none";
}

}  // namespace

void App::drawSecurity(const Snapshot& snapshot) {
  const auto& contacts = snapshot.state.contacts;
  // The page follows selectedConversation_; a handle with no matching contact shows only a prompt.
  const auto found = std::find_if(contacts.begin(), contacts.end(),
                                  [&](const Contact& contact) { return contact.handle == selectedConversation_; });
  if (found == contacts.end()) {
    ImGui::TextUnformatted("Select a contact.");
    return;
  }
  const Contact& contact = *found;
  // Copied so each posted job captures its own string rather than referring into the snapshot.
  const std::string handle = contact.handle;
  const bool idle = snapshot.busy.empty();
  ImGui::Text("Safety number with @%s", handle.c_str());
  helpMarker(
      "Both of you see the same 60 digits only if the relay did not substitute keys. Compare in person, by video "
      "call, or another channel you trust. If they match, mark as verified.");

  // A handle with no computed number shows an empty line; the number turns the good colour once
  // the contact is verified.
  const auto number = snapshot.safetyNumbers.find(handle);
  // The larger scale applies to the number alone and is reset right after.
  ImGui::SetWindowFontScale(1.25f);
  ImGui::PushStyleColor(ImGuiCol_Text, contact.verified ? kGoodColor : ImGui::GetStyleColorVec4(ImGuiCol_Text));
  ImGui::TextUnformatted(number == snapshot.safetyNumbers.end() ? "" : number->second.c_str());
  ImGui::PopStyleColor();
  ImGui::SetWindowFontScale(1.0f);

  // Only one action is offered: accepting a changed key comes first, then clearing verification,
  // then marking verified.
  if (contact.keyChanged) {
    ImGui::PushStyleColor(ImGuiCol_Text, kDangerColor);
    ImGui::TextWrapped("Identity key CHANGED (reported via %s).", contact.pendingRelay.c_str());
    ImGui::PopStyleColor();
    ImGui::TextWrapped(
        "This happens if @%s reinstalled, or if a relay is attempting a man-in-the-middle attack. Confirm with them "
        "out-of-band before accepting.",
        handle.c_str());
    // A click counts only while no job runs.
    if (ImGui::Button("Accept new key (marks unverified)") && idle) {
      post("Accepting key", [handle](Core& core) { core.acceptNewIdentityKey(handle); });
    }
  } else if (contact.verified) {
    if (ImGui::Button("Clear verification") && idle) {
      post("Saving", [handle](Core& core) { core.setVerified(handle, false); });
    }
  } else if (ImGui::Button("Mark as verified") && idle) {
    post("Saving", [handle](Core& core) { core.setVerified(handle, true); });
  }

  ImGui::Separator();
  ImGui::Text("Devices (signed by @%s's identity key)", handle.c_str());
  for (const ContactDevice& device : contact.devices) {
    ImGui::TextUnformatted(device.name.c_str());
    ImGui::Text("   %s  prekey: %s", groupedDeviceId(device.id).c_str(), prekeyText(device).c_str());
  }
  // Cast to match the %llu format.
  ImGui::Text("Device list version %llu", static_cast<unsigned long long>(contact.version));
  if (ImGui::Button("Re-fetch keys") && idle) {
    post("Refreshing", [handle](Core& core) { core.refetchContactKeys(RelayKind::Duz, handle); });
  }

  ImGui::Separator();
  // The action the button performs: true blocks a contact that is not blocked, false unblocks one
  // that is.
  const bool block = !contact.blocked;
  if (ImGui::Button(block ? "Block" : "Unblock") && idle) {
    post(block ? "Blocking" : "Unblocking", [handle, block](Core& core) { core.setBlocked(handle, block); });
  }
  helpMarker(
      "Blocking drops messages on this PC and asks the relay to silently discard messages from this mailbox. The "
      "relay learns mailbox ids, not the names on this PC.");
  ImGui::SetNextItemWidth(140);
  ImGui::Combo("##reason", &reportReason_, kReportReasons.data(), static_cast<int>(kReportReasons.size()));
  ImGui::SameLine();
  if (ImGui::Button("Report to Skyhold relay") && idle) {
    // The clamp keeps the index inside the four reasons, so a stored 7 picks "other" and -1 picks
    // "spam".
    const std::string reason = kReportReasons[static_cast<std::size_t>(std::clamp(reportReason_, 0, 3))];
    post("Reporting", [handle, reason](Core& core) { core.reportContact(RelayKind::Duz, handle, reason); });
  }
  ImGui::TextWrapped("Reports contain only the mailbox id and a reason code; no message content and no name.");
}

}  // namespace halyx
