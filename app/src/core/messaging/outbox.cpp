// outbox.cpp: messages written but not yet accepted by a relay. The outbox is part of the account,
// so what the user wrote survives a failed send, a restart and a crash.
#include <algorithm>

#include "core/contacts/contact_lookup.h"
#include "core/core.h"
#include "core/messaging/payload.h"
#include "core/state/alerts.h"

namespace halyx {

void Core::queueMessage(RelayKind kind, const std::string& handle, const std::string& text) {
  if (!isUnlocked()) throw std::runtime_error("halyx is locked");
  // What can never go is refused at once rather than retried forever.
  checkMessageLength(text, false);
  if (!findContact(state_, handle)) throw std::runtime_error("unknown contact");
  state_.outbox.push_back(OutboxItem{kind, handle, text, newMessageId(), nowMillis(), {}});
  save();
  flushOutbox(kind);
}

void Core::flushOutbox(RelayKind kind) {
  if (!isUnlocked()) return;
  std::vector<std::string> ids;
  for (const OutboxItem& item : state_.outbox) {
    if (item.kind == kind) ids.push_back(item.id);
  }
  const auto queued = [&](const std::string& id) {
    return std::find_if(state_.outbox.begin(), state_.outbox.end(), [&](const OutboxItem& item) { return item.id == id; });
  };
  for (const std::string& id : ids) {
    if (queued(id) == state_.outbox.end()) continue;  // discarded meanwhile
    const OutboxItem attempt = *queued(id);
    try {
      sendMessageAs(kind, attempt.handle, attempt.text, false, attempt.id, attempt.ts);
    } catch (const std::exception& error) {
      const auto failed = queued(id);
      // One alert per message and distinct reason: a relay that stays down for an hour must not
      // push every other alert out of the log.
      if (failed != state_.outbox.end() && failed->error != error.what()) {
        failed->error = error.what();
        addAlert("warn", error.what());
        save();
      }
      return;
    }
  }
}

void Core::discardQueuedMessage(const std::string& id) {
  if (!isUnlocked()) throw std::runtime_error("halyx is locked");
  if (std::erase_if(state_.outbox, [&](const OutboxItem& item) { return item.id == id; }) > 0) save();
}

}  // namespace halyx
