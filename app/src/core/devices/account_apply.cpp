// account_apply.cpp: reacting to fetched device lists.
#include "core/devices/account_apply.h"

#include <algorithm>
#include <memory>

#include "core/core.h"
#include "core/relay/publish_account.h"
#include "core/state/alerts.h"

namespace halyx {
namespace {

// Linear search by id. It returns a pointer into the vector that stays valid only until the vector
// changes, or null when no entry has the id; with duplicate ids the first match wins.
const DeviceEntry* findDevice(const std::vector<DeviceEntry>& devices, const std::string& id) {
  const auto found = std::find_if(devices.begin(), devices.end(), [&](const DeviceEntry& d) { return d.id == id; });
  return found == devices.end() ? nullptr : &*found;
}

const ContactDevice* findDevice(const std::vector<ContactDevice>& devices, const std::string& id) {
  const auto found = std::find_if(devices.begin(), devices.end(), [&](const ContactDevice& d) { return d.id == id; });
  return found == devices.end() ? nullptr : &*found;
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// Compares payload and signature byte for byte. An absent held list never matches, so the first
// list seen under a changed key always raises the alert.
bool sameBlob(const std::optional<SignedBlob>& held, const SignedBlob& blob) {
  return held && held->payload == blob.payload && held->sig == blob.sig;
}

DevicePrekey devicePrekey(const PrekeyBundle& bundle) { return DevicePrekey{bundle.spk, bundle.spkId, bundle.ts}; }

bool samePrekey(const DevicePrekey& a, const DevicePrekey& b) {
  return a.spk == b.spk && a.spkId == b.spkId && a.ts == b.ts;
}

// Called only for a newer list under the same identity key. For example, remembered devices {A, B}
// and a listed {B, C} give a warning for C, and an info alert for A along with dropping A's
// sessions.
void announceContactChanges(Core& core, const Contact& contact, const DeviceList& list) {
  for (const DeviceEntry& device : list.devices) {
    if (findDevice(contact.devices, device.id)) continue;
    core.addAlert("warn", "@" + contact.handle + " added a new device: " + quoted(device.name) + " (" +
                              groupedDeviceId(device.id) + ")");
  }
  for (const ContactDevice& known : contact.devices) {
    if (findDevice(list.devices, known.id)) continue;
    core.addAlert("info", "@" + contact.handle + " removed device " + quoted(known.name));
    dropSessions(core.state(), known.id);
  }
}

// Keeps only the listed devices, in list order. Each takes this fetch's verified prekey, or else
// the prekey remembered for the same id, or else none, so a device served without a valid bundle
// keeps its older prekey.
std::vector<ContactDevice> rebuiltDevices(const Contact& contact, const RemoteAccount& account) {
  std::vector<ContactDevice> devices;
  for (const DeviceEntry& entry : account.list.devices) {
    ContactDevice device{entry.id, entry.dsk, entry.name, std::nullopt};
    const auto bundle = account.prekeys.find(entry.id);
    if (bundle != account.prekeys.end()) {
      device.prekey = devicePrekey(bundle->second);
    } else if (const ContactDevice* before = findDevice(contact.devices, entry.id)) {
      device.prekey = before->prekey;
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

// The alerts compare against the stored list before myList is replaced. Revoked own devices also
// lose their stored prekeys. Once the revoked flag is set, later calls return early without a
// second danger alert.
void adoptNewerOwnList(Core& core, const RemoteAccount& account, const DeviceList& stored) {
  AccountState& state = core.state();
  for (const DeviceEntry& device : account.list.devices) {
    if (findDevice(stored.devices, device.id)) continue;
    core.addAlert("warn", "New device linked to your account: " + quoted(device.name) + " (" +
                              groupedDeviceId(device.id) + ")");
  }
  for (const DeviceEntry& device : stored.devices) {
    if (findDevice(account.list.devices, device.id)) continue;
    core.addAlert("warn", "Device " + quoted(device.name) + " was revoked from your account.");
    dropSessions(state, device.id);
    state.ownPrekeys.erase(device.id);
  }
  state.identity.myList = account.blob;
  if (findDevice(account.list.devices, state.identity.deviceId) || state.identity.revoked) return;
  state.identity.revoked = true;
  core.addAlert("danger", "THIS device has been revoked from @" + state.identity.handle +
                              ". It can no longer send or receive.");
}

}  // namespace

// The session map is held by shared pointer, so instead of erasing in place, a copy without the
// device is built and swapped in. Holders of the old pointer keep an unchanged map. Nothing is
// copied when the device has no session.
void dropSessions(AccountState& state, const std::string& deviceId) {
  if (!state.sessions->contains(deviceId)) return;
  auto sessions = std::make_shared<SessionMap>(*state.sessions);
  sessions->erase(deviceId);
  state.sessions = std::move(sessions);
}

void applyContactAccount(Core& core, Contact& contact, const RemoteAccount& account, RelayKind kind) {
  // lastFetched is set first, so a paused or rolled-back list still counts as a fetch. A list with
  // the same key and version skips every branch and only rebuilds the devices, which refreshes
  // their prekeys.
  contact.lastFetched = nowMillis();
  const DeviceList& list = account.list;
  if (contact.aik.empty()) {
    contact.aik = list.aik;
    contact.version = list.version;
  } else if (contact.aik != list.aik) {
    // If the same blob is already held as pending, the function returns silently, so repeated
    // fetches do not repeat the alert. A different blob under yet another key replaces pendingList
    // and alerts again.
    if (contact.keyChanged && sameBlob(contact.pendingList, account.blob)) return;
    core.addAlert("danger", "Safety number with @" + contact.handle + " CHANGED (seen via " + relayLabel(kind) +
                                "). Messages to/from @" + contact.handle +
                                " are paused until you verify the new safety number.");
    contact.keyChanged = true;
    contact.pendingList = account.blob;
    contact.pendingRelay = relayLabel(kind);
    return;
  } else if (list.version < contact.version) {
    core.addAlert("warn", relayLabel(kind) + " served an OLD device list for @" + contact.handle + " (rollback ignored).");
    return;
  } else if (list.version > contact.version) {
    announceContactChanges(core, contact, list);
    contact.version = list.version;
  }
  contact.devices = rebuiltDevices(contact, account);
}

bool applyOwnAccount(Core& core, const RemoteAccount& account, RelayKind kind) {
  AccountState& state = core.state();
  // A different identity key stops all further processing and returns true, without touching the
  // list or the prekeys.
  if (account.list.aik != state.identity.aikPub) {
    core.addAlert("danger", relayLabel(kind) + " serves a DIFFERENT identity key for your own handle @" +
                                state.identity.handle + ".");
    return true;
  }
  bool changed = false;
  const auto stored = readDeviceList(state.identity.myList);
  // When no stored list can be read, its version counts as 0 and nothing is adopted. With stored 3
  // and served 5 the served list is adopted; with stored 5 and served 3 it is published again to
  // that relay.
  const std::uint64_t storedVersion = stored ? stored->version : 0;
  if (stored && storedVersion < account.list.version) {
    adoptNewerOwnList(core, account, *stored);
    changed = true;
  }
  if (storedVersion > account.list.version) publishAccount(core, kind);
  // Skips this device's own bundle and any bundle for a device missing from the served list. A
  // prekey is replaced only when its key, id or timestamp differs, so an unchanged fetch leaves
  // changed false.
  for (const auto& [id, bundle] : account.prekeys) {
    if (id == state.identity.deviceId || !findDevice(account.list.devices, id)) continue;
    const DevicePrekey prekey = devicePrekey(bundle);
    const auto known = state.ownPrekeys.find(id);
    if (known != state.ownPrekeys.end() && samePrekey(known->second, prekey)) continue;
    state.ownPrekeys[id] = prekey;
    changed = true;
  }
  return changed;
}

}  // namespace halyx
