// relay_registration.cpp: publishing the account and this device's prekey on a relay.
#include "core/relay/relay_registration.h"

#include <stdexcept>

#include "core/relay/publish_account.h"
#include "core/relay/relay_call.h"
#include "core/relay/relay_error.h"
#include "core/wire/prekey_bundle.h"

namespace halyx {

void registerOnRelay(Core& core, RelayKind kind) {
  if (!core.isUnlocked()) throw std::runtime_error("halyx is locked");
  publishAccount(core, kind);
  // The next call logs in afresh, with the list the relay now holds.
  forgetToken(core.relays().tokens[static_cast<std::size_t>(kind)]);
  const Identity& identity = core.state().identity;
  if (identity.spks.empty()) throw std::runtime_error(relayLabel(kind) + " prekey: this device has no signed prekey");
  const SignedBlob bundle = makePrekeyBundle(identity.deviceId, identity.spks.front(), identity.dskPriv);
  const HttpResponse response = relayCall(core, kind, "PUT", "/v1/prekeys", nlohmann::json(bundle));
  if (!relaySucceeded(response)) {
    throw std::runtime_error(relayLabel(kind) + " prekey: " + describeRelayError(response));
  }
  // The relay enforces who may write to this account, so it hears the lists at once; a refused
  // block list fails the registration, a refused request setting only warns.
  core.syncBlocks(kind);
  try {
    core.syncRequests(kind);
  } catch (const std::exception& error) {
    core.addAlert("warn", error.what());
  }
  // The picture rides along with every registration; the account works without it.
  if (!core.state().avatar.empty()) {
    try {
      core.uploadProfilePicture(kind);
    } catch (const std::exception& error) {
      core.addAlert("warn", error.what());
      core.save();
    }
  }
  core.markRegistered(kind);
}

}  // namespace halyx
