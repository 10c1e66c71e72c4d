// message_commands.cpp: sending, receiving once and reading a conversation. A send is done only
// when the relay took the message: one that could not go is taken back out of the outbox, so a
// failed command leaves nothing that a later poll would send behind the caller's back.
#include <set>

#include "cli/commands.h"
#include "cli/events.h"

namespace halyx::cli {
namespace {

// Why `item` is still queued: its own error, or that of the message ahead of it that
// stopped the flush.
std::string whyQueued(const AccountState& state, const OutboxItem& item) {
  if (!item.error.empty()) return item.error;
  for (const OutboxItem& ahead : state.outbox) {
    if (ahead.kind == item.kind && !ahead.error.empty()) {
      return "an earlier message to @" + ahead.handle + " is waiting: " + ahead.error;
    }
  }
  return "the message could not be sent";
}

// The outbox item the send just queued: the one that was not queued before it.
const OutboxItem* newlyQueued(const AccountState& state, const std::set<std::string>& before) {
  for (const OutboxItem& item : state.outbox) {
    if (before.count(item.id) == 0) return &item;
  }
  return nullptr;
}

Command send(const std::string& handle, const std::string& text) {
  return {"Sending",
          [handle, text](Core& core) {
            std::set<std::string> queued;
            for (const OutboxItem& item : core.state().outbox) queued.insert(item.id);
            core.queueMessage(RelayKind::Duz, handle, text);
            if (const OutboxItem* waiting = newlyQueued(core.state(), queued)) {
              const std::string id = waiting->id;
              const std::string reason = whyQueued(core.state(), *waiting);
              core.discardQueuedMessage(id);
              throw std::runtime_error(reason);
            }
          },
          [handle, text](const Snapshot& before, const Snapshot& after) {
            // The message is the newest of this device's sends to the contact with this text
            // (older queued messages may have gone out in the same flush).
            StoredMessage sent;
            for (const NewMessage& item : newMessages(before, after)) {
              const bool mine = item.message.outgoing && item.message.device == after.state.identity.deviceId;
              if (item.handle == handle && mine && item.message.body == text) sent = item.message;
            }
            Report report;
            report.add({{"sent", true}, {"contact", handle}, {"id", sent.id}, {"ts", sent.ts}},
                       "Sent to @" + handle + ".");
            return report;
          }};
}

Command receive() {
  return {"Fetching messages",
          [](Core& core) {
            for (const RelayKind kind : enabledRelays(core)) core.fetchMessages(kind);
          },
          arrivalsReport};
}

Command history(const std::string& handle, std::optional<std::size_t> last) {
  return {"", [handle](Core& core) {
            if (core.state().conversations.count(handle) == 0) requireContact(core.state(), handle);
          },
          [handle, last](const Snapshot&, const Snapshot& after) {
            Report report;
            const auto conversation = after.state.conversations.find(handle);
            if (conversation == after.state.conversations.end()) return report;
            const std::vector<StoredMessage> messages = conversation->second.messages();
            const std::size_t from = last && *last < messages.size() ? messages.size() - *last : 0;
            const std::string& own = after.state.identity.deviceId;
            for (std::size_t i = from; i < messages.size(); ++i) {
              report.add(messageRecord(handle, messages[i], own), messageLine(handle, messages[i]));
            }
            return report;
          }};
}

}  // namespace

Report arrivalsReport(const Snapshot& before, const Snapshot& after) {
  Report report;
  const std::string& own = after.state.identity.deviceId;
  for (const NewMessage& item : newMessages(before, after)) {
    if (item.message.outgoing && item.message.device == own) continue;
    nlohmann::json record = messageRecord(item.handle, item.message, own);
    for (const Contact& contact : after.state.contacts) {
      if (contact.handle == item.handle) record["request"] = contact.request;
    }
    report.add(std::move(record), messageLine(item.handle, item.message));
  }
  return report;
}

Command messageCommand(const Invocation& call, const std::string& text) {
  if (call.command == "receive") return receive();
  if (call.command == "history") return history(call.operands.at(0), call.last);
  return send(call.operands.at(0), call.operands.at(1) == "-" ? text : call.operands.at(1));
}

}  // namespace halyx::cli
