// events.h: what changed between two Snapshots of an open account, as the events that receive
// and the daemon print: messages received and sent, new alerts, message requests and safety
// number changes.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/state/snapshot.h"

namespace halyx::cli {

// A message that is in `after` and was not in `before`, with its conversation.
struct NewMessage {
  std::string handle;
  StoredMessage message;
};

// The messages stored between the two Snapshots, conversation by conversation, each in time
// order. Unchanged parts of a conversation are skipped without reading them.
std::vector<NewMessage> newMessages(const Snapshot& before, const Snapshot& after);

// The alerts added between the two Snapshots, oldest first.
std::vector<Alert> newAlerts(const Snapshot& before, const Snapshot& after);

// Every event between the two Snapshots, each a JSON object with "event": "message_received",
// "message_sent" (also a copy of a message this account sent from another device), "alert",
// "request" or "key_change".
std::vector<nlohmann::json> eventsBetween(const Snapshot& before, const Snapshot& after);

}  // namespace halyx::cli
