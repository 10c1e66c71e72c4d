// events.cpp: Snapshot differences.
#include "cli/events.h"

#include <algorithm>
#include <set>

#include "cli/output.h"

namespace halyx::cli {
namespace {

// Compares the chunk lists, which hold pointers, so an unchanged conversation is recognised
// without reading its messages.
bool sameChunks(const Conversation& one, const Conversation& other) { return one.chunks() == other.chunks(); }

// Every id already present, so a message that now sits in a new chunk is not reported a second
// time.
std::set<std::string> idsOf(const Conversation& conversation) {
  std::set<std::string> ids;
  for (const auto& chunk : conversation.chunks()) {
    for (const StoredMessage& message : chunk->messages) ids.insert(message.id);
  }
  return ids;
}

// nullptr means the contact is new in the later Snapshot.
const Contact* contactIn(const AccountState& state, const std::string& handle) {
  for (const Contact& contact : state.contacts) {
    if (contact.handle == handle) return &contact;
  }
  return nullptr;
}

// Alerts carry no id, so one is recognised by its time, level and text together.
bool sameAlert(const Alert& one, const Alert& other) {
  return one.time == other.time && one.level == other.level && one.text == other.text;
}

}  // namespace

std::vector<NewMessage> newMessages(const Snapshot& before, const Snapshot& after) {
  std::vector<NewMessage> found;
  for (const auto& [handle, conversation] : after.state.conversations) {
    const auto old = before.state.conversations.find(handle);
    if (old != before.state.conversations.end() && sameChunks(old->second, conversation)) continue;
    // A conversation absent before has no known ids, so every message in it is new.
    const std::set<std::string> known =
        old == before.state.conversations.end() ? std::set<std::string>{} : idsOf(old->second);
    // Chunks the old conversation shares were there before, whole.
    std::set<const MessageChunk*> shared;
    if (old != before.state.conversations.end()) {
      for (const auto& chunk : old->second.chunks()) shared.insert(chunk.get());
    }
    for (const auto& chunk : conversation.chunks()) {
      // Chunks present by pointer in both Snapshots are skipped whole; only new chunks are read,
      // and in them only ids not seen before count.
      if (shared.count(chunk.get()) != 0) continue;
      for (const StoredMessage& message : chunk->messages) {
        if (known.count(message.id) == 0) found.push_back(NewMessage{handle, message});
      }
    }
  }
  return found;
}

std::vector<Alert> newAlerts(const Snapshot& before, const Snapshot& after) {
  const AlertLog& log = after.state.alerts;
  std::size_t fresh = log.size();
  // The log is newest first: the newest alert of before is looked up in after, and everything
  // ahead of it is new. With before's front A and after's log C, B, A, fresh is 2 and the result
  // is B, C.
  if (!before.state.alerts.empty()) {
    const Alert& newestBefore = before.state.alerts.front();
    const auto seen = std::find_if(log.begin(), log.end(), [&](const Alert& alert) { return sameAlert(alert, newestBefore); });
    // If that alert is no longer in the log, the whole later log counts as new; so it does when
    // before had no alerts.
    if (seen != log.end()) fresh = static_cast<std::size_t>(seen - log.begin());
  }
  std::vector<Alert> alerts(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(fresh));
  std::reverse(alerts.begin(), alerts.end());
  return alerts;
}

// Events come in a fixed order: messages, then request and key-change flags contact by contact,
// then alerts.
std::vector<nlohmann::json> eventsBetween(const Snapshot& before, const Snapshot& after) {
  std::vector<nlohmann::json> events;
  const std::string& ownDevice = after.state.identity.deviceId;
  for (const NewMessage& item : newMessages(before, after)) {
    nlohmann::json event = messageRecord(item.handle, item.message, ownDevice);
    // An outgoing message is message_sent whichever device of the account wrote it.
    event["event"] = item.message.outgoing ? "message_sent" : "message_received";
    events.push_back(std::move(event));
  }
  for (const Contact& contact : after.state.contacts) {
    const Contact* old = contactIn(before.state, contact.handle);
    // Only a flag that became set counts: one already set before, or cleared since, gives no
    // event, while a new contact with the flag set gives one.
    if (contact.request && !(old && old->request)) {
      events.push_back({{"event", "request"}, {"contact", contact.handle}});
    }
    if (contact.keyChanged && !(old && old->keyChanged)) {
      events.push_back({{"event", "key_change"}, {"contact", contact.handle}});
    }
  }
  for (const Alert& alert : newAlerts(before, after)) {
    nlohmann::json event = alertRecord(alert);
    event["event"] = "alert";
    events.push_back(std::move(event));
  }
  return events;
}

}  // namespace halyx::cli
