// blocks_and_requests.cpp: blocking contacts and closing the account to strangers, kept in the
// account first and then pushed to the relays, which drop what the lists exclude.
#include "core/contacts/contact_lookup.h"
#include "core/contacts/relay_lists.h"
#include "core/core.h"
#include "core/messaging/held_messages.h"
#include "core/relay/relay_call.h"
#include "core/relay/relay_error.h"
#include "core/relay/relay_registration.h"

namespace halyx {

// A PUT of the whole block list replaces what the relay held; a failure is thrown with the relay's
// label as prefix.
void Core::syncBlocks(RelayKind kind) {
  if (!isUnlocked()) throw std::runtime_error("halyx is locked");
  const HttpResponse answer =
      relayCall(*this, kind, "PUT", "/v1/blocks", nlohmann::json{{"mailboxes", blockList(state_)}});
  if (!relaySucceeded(answer)) throw std::runtime_error(relayLabel(kind) + " blocks: " + describeRelayError(answer));
}

void Core::syncRequests(RelayKind kind) {
  if (!isUnlocked()) throw std::runtime_error("halyx is locked");
  const nlohmann::json body = {{"open", state_.requestsOpen}, {"allow", allowList(state_)}};
  const HttpResponse answer = relayCall(*this, kind, "PUT", "/v1/requests", body);
  if (!relaySucceeded(answer)) {
    throw std::runtime_error(relayLabel(kind) + " requests: " + describeRelayError(answer));
  }
}

void Core::setBlocked(const std::string& handle, bool blocked) {
  if (!isUnlocked()) throw std::runtime_error("halyx is locked");
  Contact* contact = findContact(state_, handle);
  if (!contact) throw std::runtime_error("unknown contact");
  contact->blocked = blocked;
  if (blocked) dropHeldMessages(state_, handle);
  // Saved before any relay is contacted, so the block holds locally even if every relay call
  // fails.
  save();
  bool warned = false;
  // Disabled slots are skipped; this includes Local in any configuration from loadConfig.
  for (const RelayKind kind : kRelayKinds) {
    if (!relayEndpoint(kind).enabled) continue;
    try {
      syncBlocks(kind);
      // The allow list is pushed as well only while the account is closed to strangers.
      if (!state_.requestsOpen) syncRequests(kind);
    } catch (const std::exception& error) {
      addAlert("warn", error.what());
      warned = true;
    }
  }
  if (warned) save();
}

void Core::setRequestsOpen(bool open) {
  if (!isUnlocked()) throw std::runtime_error("halyx is locked");
  state_.requestsOpen = open;
  // The flag is saved before the relay call, so if that call throws, the local setting stays
  // changed and the error reaches the caller.
  save();
  if (isRegistered(RelayKind::Duz)) {
    syncRequests(RelayKind::Duz);
  } else {
    // An account not yet registered on the hosted relay registers instead of syncing its request
    // settings.
    registerOnRelay(*this, RelayKind::Duz);
  }
}

}  // namespace halyx
