// held_messages.cpp: keeping, releasing and dropping held messages, and the one place a sealed
// arrival is opened and read.
#include "core/messaging/held_messages.h"

#include "core/core.h"
#include "core/messaging/envelope.h"
#include "core/state/alerts.h"

namespace halyx {

void holdMessage(Core& core, const std::string& handle, RelayKind kind, Bytes sealed) {
  // `operator[]` creates an empty list the first time a handle is held.
  auto& envelopes = core.state().held[handle];
  // The list is kept in arrival order, so the front is the oldest. Erasing it before the push
  // keeps each list at no more than kMaxHeldPerContact.
  if (envelopes.size() >= kMaxHeldPerContact) {
    envelopes.erase(envelopes.begin());
    core.addAlert("warn", "An older message from @" + handle +
                              " was dropped: at most 100 are kept while a new safety number waits for you.");
  }
  envelopes.push_back(HeldEnvelope{kind, std::move(sealed), nowMillis()});
}

void dropHeldMessages(AccountState& state, const std::string& handle) { state.held.erase(handle); }

void releaseHeldMessages(Core& core, const std::string& handle) {
  const auto found = core.state().held.find(handle);
  if (found == core.state().held.end()) return;
  // Moved out and erased before reading, because receiveSealed may hold an envelope again for this
  // handle and would then append to the list being walked.
  const std::vector<HeldEnvelope> envelopes = std::move(found->second);
  core.state().held.erase(found);
  for (const HeldEnvelope& envelope : envelopes) receiveSealed(core, envelope.kind, envelope.sealed);
}

void receiveSealed(Core& core, RelayKind kind, const Bytes& sealed) {
  try {
    const Identity& identity = core.state().identity;
    core.processEnvelope(kind, openEnvelope(sealed, identity.deviceId, identity.dskPriv,
                                            core.envelopeKeyFor(identity.dskPub)));
  } catch (const HeldMessage& held) {
    holdMessage(core, held.handle(), kind, sealed);
    core.addAlert("warn", "Rejected a message via " + relayLabel(kind) + ": " + held.what());
  } catch (const std::exception& error) {
    core.addAlert("warn", "Rejected a message via " + relayLabel(kind) + ": " + error.what());
  }
}

}  // namespace halyx
