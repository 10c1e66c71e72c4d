// relay_registration.h: making this device known on a relay: the account's device list, then a
// fresh login and this device's signed prekey. Done once per relay after every unlock and prekey
// rotation, before the first other call to that relay.
#pragma once

#include "core/core.h"

namespace halyx {

// Publishes the account on the relay of `kind`, forgets that relay's token, uploads the newest
// signed prekey and gives the relay the block list and request setting, then marks the relay
// registered. Throws "halyx is locked" while locked, what publishAccount throws, "<label> prekey:
// <reason>" when the upload fails and "<label> blocks: <reason>" when the block list is refused.
void registerOnRelay(Core& core, RelayKind kind);

}  // namespace halyx
