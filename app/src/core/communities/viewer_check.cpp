// viewer_check.cpp: confirming viewers' devices against their signed device lists.
#include "core/communities/viewer_check.h"

#include <algorithm>

#include "core/contacts/contact_lookup.h"
#include "core/core.h"
#include "core/crypto/encoding.h"
#include "core/devices/account_fetch.h"
#include "core/state/alerts.h"

namespace halyx {
namespace {

// How long a read of a viewer's list holds: after it the list is read again before the next wrap
// (a device may have been revoked), and before it only a device that no read has refused yet
// makes one, so a relay that keeps listing a strange device does not cost a read on every refresh.
constexpr std::int64_t kRecheckAfterMs = 5 * 60 * 1000;

bool confirmed(const CheckedViewer& checked, const ViewerDevice& device) {
  const auto found = checked.devices.find(device.id);
  return found != checked.devices.end() && constantTimeEqual(found->second, device.dsk);
}

bool warnedAbout(const ViewerTrust& trust, const std::string& entry) {
  return std::find(trust.warned.begin(), trust.warned.end(), entry) != trust.warned.end();
}

void rememberWarning(ViewerTrust& trust, std::string entry) {
  trust.warned.push_back(std::move(entry));
  if (trust.warned.size() > kMaxViewerWarnings) trust.warned.erase(trust.warned.begin());
}

// The identity key the viewer's list must be signed with; empty when none is known yet.
Bytes expectedIdentityKey(const Core& core, const std::string& user) {
  const AccountState& state = core.state();
  if (user == state.identity.handle) return state.identity.aikPub;
  if (const Contact* contact = findContact(state, user); contact && !contact->aik.empty()) return contact->aik;
  const auto first = state.viewerTrust.firstKeys.find(user);
  return first == state.viewerTrust.firstKeys.end() ? Bytes{} : first->second;
}

// Reads the viewer's signed device list and records what it confirms. A list for another name or
// under another identity key confirms nothing new: what was confirmed before stays. Throws when
// the list cannot be read.
void readViewerList(Core& core, const std::string& user) {
  const bool own = user == core.state().identity.handle;
  const std::string mailbox = own ? core.state().identity.mailbox : lookUpMailbox(core, user);
  const RemoteAccount account = fetchAccount(core, RelayKind::Duz, mailbox);
  ViewerTrust& trust = core.state().viewerTrust;
  CheckedViewer& checked = trust.checked[user];
  checked.checkedAt = nowMillis();
  const Bytes expected = expectedIdentityKey(core, user);
  const bool keyMatches = expected.empty() || constantTimeEqual(expected, account.list.aik);
  if (account.list.user != user || !keyMatches) return;
  if (expected.empty()) trust.firstKeys[user] = account.list.aik;
  checked.version = account.list.version;
  checked.devices.clear();
  for (const DeviceEntry& device : account.list.devices) checked.devices.emplace(device.id, device.dsk);
}

}  // namespace

std::vector<ViewerDevice> checkedViewerDevices(Core& core, const ChannelViewer& viewer) {
  ViewerTrust& trust = core.state().viewerTrust;
  const auto known = [&](const ViewerDevice& device) {
    const auto found = trust.checked.find(viewer.user);
    return found != trust.checked.end() && confirmed(found->second, device);
  };
  const auto warnEntry = [&](const ViewerDevice& device) { return viewer.user + " " + device.id; };
  const bool allKnown = std::all_of(viewer.devices.begin(), viewer.devices.end(), known);
  const auto last = trust.checked.find(viewer.user);
  const bool recent = last != trust.checked.end() && nowMillis() - last->second.checkedAt < kRecheckAfterMs;
  const bool onlyRefuted = std::all_of(viewer.devices.begin(), viewer.devices.end(), [&](const ViewerDevice& device) {
    return known(device) || warnedAbout(trust, warnEntry(device));
  });
  bool changed = false;
  bool listRead = false;
  if (!recent || (!allKnown && !onlyRefuted)) {
    // When the list cannot be read now, only devices confirmed before get a key, and a later run
    // asks again.
    try {
      readViewerList(core, viewer.user);
      changed = listRead = true;
    } catch (const std::exception&) {
    }
  }
  std::vector<ViewerDevice> kept;
  for (const ViewerDevice& device : viewer.devices) {
    if (known(device)) {
      kept.push_back(device);
    } else if (listRead && !warnedAbout(trust, warnEntry(device))) {
      rememberWarning(trust, warnEntry(device));
      core.addAlert("warn", "The relay listed a device for @" + viewer.user + " (" + groupedDeviceId(device.id) +
                                ") that is not on that account's signed device list. No channel key was sent to it.");
    }
  }
  if (changed) core.save();
  return kept;
}

}  // namespace halyx
