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
  if (text.empty() || text.size() > kMaxMessageBodySize) throw std::runtime_error("message must be 1-16384 bytes");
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
  for (const std::string& id : ids) {
    const auto item = std::find_if(state_.outbox.begin(), state_.outbox.end(),
                                   [&](const OutboxItem& queued) { return queued.id == id; });
    if (item == state_.outbox.end()) continue;
    const OutboxItem attempt = *item;
    try {
      sendMessageAs(kind, attempt.handle, attempt.text, false, attempt.id, attempt.ts);
    } catch (const std::exception& error) {
      const auto failed = std::find_if(state_.outbox.begin(), state_.outbox.end(),
                                       [&](const OutboxItem& queued) { return queued.id == id; });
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
