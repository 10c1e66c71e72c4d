// account_fetch.h: reading an account from a relay: its signed device list, checked against the
// identity key inside it, and the signed prekeys of the devices it names.
#pragma once

#include <map>
#include <string>

#include "core/config.h"
#include "core/wire/device_list.h"
#include "core/wire/prekey_bundle.h"
#include "core/wire/signed_blob.h"

namespace halyx {

class Core;

struct RemoteAccount {
  SignedBlob blob;  // the device list as the relay served it
  DeviceList list;
  std::map<std::string, PrekeyBundle> prekeys;  // by device id; only valid bundles of listed devices
};

// Groups of 4 characters separated by single spaces, as device ids are shown to people.
std::string groupedDeviceId(const std::string& id);

// GET "/v1/accounts/<mailbox>" on the relay of `kind`. Throws "invalid mailbox", "that mailbox was
// not found on <label>", "fetch mailbox: <reason>", "device list signature INVALID (relay
// tampering?)" and "relay returned a list for a different mailbox". Prekey bundles that do not
// verify, or that name another device, are left out.
RemoteAccount fetchAccount(Core& core, RelayKind kind, const std::string& mailbox);

// The same read without a token, with the same checks and texts: how this device reads its own
// account's list, which still works once the account has revoked it and it can no longer log in.
RemoteAccount fetchAccountWithoutToken(Core& core, RelayKind kind, const std::string& mailbox);

namespace internal {

// The account inside a relay's answer body, with the same checks and texts as fetchAccount.
RemoteAccount readRemoteAccount(const std::string& body, const std::string& mailbox);

}  // namespace internal
}  // namespace halyx
