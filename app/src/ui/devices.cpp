// devices.cpp: the Devices page: the account's signed device list, revoking devices and approving
// a new one on the primary device, and the signed prekey in use.
#include <imgui.h>

#include <cstring>
#include <string>

#include "appearance/appearance.h"
#include "core/devices/device_link.h"
#include "ui/app.h"
#include "ui/widgets.h"

namespace halyx {

// Draws nothing until the snapshot carries this account's device list. It lists every device,
// offers Revoke on the other devices only when this device is the primary, then shows the signed
// prekey and either the link approval form or a note about linked devices.
void App::drawDevices(const Snapshot& snapshot) {
  if (!snapshot.ownDevices) return;
  const DeviceList& list = *snapshot.ownDevices;
  const Identity& identity = snapshot.state.identity;
  // Holding the account key is what makes this the primary device, and only the primary gets
  // Revoke buttons and link approval.
  const bool primary = snapshot.state.hasAccountKey();
  ImGui::Text("Devices on @%s (list v%llu)", identity.handle.c_str(), static_cast<unsigned long long>(list.version));
  ImGui::SameLine();
  helpMarker(
      "The device list is signed by your account identity key, which exists only on the primary device. "
      "Contacts get an alert whenever it changes.");
  for (const DeviceEntry& device : list.devices) {
    ImGui::PushID(device.id.c_str());
    // A device whose id equals this identity's deviceId is labelled as this device and never gets
    // a Revoke button.
    const bool self = device.id == identity.deviceId;
    ImGui::TextUnformatted((device.name + (self ? "  (this device)" : "")).c_str());
    mutedText(("   " + device.id + "   added " + formatTime(device.added, true)).c_str());
    // The order of the conditions matters. The button is drawn only for a primary looking at
    // another device, and a click counts only when no job is busy. A click made while busy is
    // dropped, not queued.
    if (primary && !self && ImGui::Button("Revoke") && snapshot.busy.empty()) {
      // The id is copied into the job so the job does not point into the snapshot's device list.
      const std::string id = device.id;
      post("Revoking device", [id](Core& core) { revokeDevice(core, id); });
    }
    ImGui::PopID();
  }
  ImGui::Separator();
  ImGui::Text("Signed prekey #%u, created %s (rotates every 7 days)", snapshot.state.currentSpkId,
              formatTime(snapshot.state.currentSpkCreated, true).c_str());
  ImGui::Separator();
  if (primary) {
    drawLinkApproval(snapshot);
  } else {
    ImGui::TextWrapped("This is a linked device. Linking and revoking devices is done from the primary device.");
  }
}

// This is a two-step flow. Look up posts a job that stores the returned LinkOffer in the worker's
// results. Once a later snapshot carries that offer, its name and fingerprint are shown with
// Approve and Reject.
void App::drawLinkApproval(const Snapshot& snapshot) {
  ImGui::TextUnformatted("Approve new device");
  ImGui::SetNextItemWidth(260);
  ImGui::InputTextWithHint("##code", "link code", linkCode_.data(), linkCode_.size());
  ImGui::SameLine();
  Worker* worker = &worker_;
  // A click with an empty code field, or while a job runs, does nothing.
  if (ImGui::Button("Look up") && linkCode_[0] != '\0' && snapshot.busy.empty()) {
    const std::string code = linkCode_.data();
    post("Looking up the link code", [worker, code](Core& core) {
      // The previous offer is cleared before the lookup runs, so it stays cleared unless the
      // lookup stores a new one.
      worker->results().linkOffer.reset();
      worker->results().linkOffer = linkLookup(core, RelayKind::Duz, code);
    });
  }
  if (!snapshot.linkOffer) return;
  const LinkOffer& offer = *snapshot.linkOffer;
  ImGui::Text("Device \"%s\" wants to join.", offer.name.c_str());
  ImGui::TextUnformatted("Fingerprint:");
  wrappedColored(kWarningColor, offer.fingerprint);
  ImGui::TextWrapped("Approve ONLY if this matches the fingerprint shown on the new device exactly.");
  if (ImGui::Button("Fingerprint matches - approve") && snapshot.busy.empty()) {
    // The offer is captured by value, so the job holds its own LinkOffer independent of later
    // snapshots.
    post("Linking device", [worker, offer](Core& core) {
      worker->results().linkOffer.reset();
      linkComplete(core, RelayKind::Duz, offer.deviceId, offer);
    });
    // The code field is emptied at the click, before the linking job has run.
    linkCode_.fill('\0');
  }
  ImGui::SameLine();
  if (ImGui::Button("Reject") && snapshot.busy.empty()) {
    // Reject only clears the stored offer through a job with an empty label. The offer remains on
    // screen until a snapshot without it arrives.
    post("", [worker](Core&) { worker->results().linkOffer.reset(); });
    linkCode_.fill('\0');
  }
}

}  // namespace halyx
