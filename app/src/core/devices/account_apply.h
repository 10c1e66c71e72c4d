// account_apply.h: what a fetched device list changes: a contact's devices and prekeys, or this
// account's own list. An older list never replaces a newer one, and a new identity key never
// replaces a remembered one without the user.
#pragma once

#include "core/config.h"
#include "core/devices/account_fetch.h"
#include "core/state/account_state.h"

namespace halyx {

class Core;

// Applies a contact's fetched account: remembers the identity key on first sight, holds a list
// under another key as pending (with a "danger" alert once), ignores an older list with a
// warning, announces added and removed devices of a newer one (dropping the sessions of removed
// devices), and rebuilds the contact's devices with the newest prekeys known. The caller saves.
void applyContactAccount(Core& core, Contact& contact, const RemoteAccount& account, RelayKind kind);

// Applies this account's own list as a relay serves it: a newer one is adopted (with alerts for
// linked and revoked devices, and this device marked revoked when it is no longer named), a
// relay serving an older one gets the newer list published again, and a list under another
// identity key only raises a "danger" alert. Keeps the other own devices' prekeys for the copies
// of sent messages. True when the model changed, which the caller then saves.
bool applyOwnAccount(Core& core, const RemoteAccount& account, RelayKind kind);

// Forgets every ratchet session with a device that left a list.
void dropSessions(AccountState& state, const std::string& deviceId);

}  // namespace halyx
