// fetch_messages.cpp: the Worker's unlocked poll of one relay. The device registers there first
// (after every unlock and prekey rotation), sends what waits in the outbox, keeps its own device
// list current, then reads its queue of sealed envelopes, stores what they carry, saves and only
// then acknowledges them.
#include "core/core.h"
#include "core/devices/account_apply.h"
#include "core/devices/account_fetch.h"
#include "core/messaging/held_messages.h"
#include "core/messaging/queued_messages.h"
#include "core/relay/relay_call.h"
#include "core/relay/relay_error.h"
#include "core/relay/relay_registration.h"
#include "core/state/alerts.h"

namespace halyx {
namespace {

constexpr std::int64_t kOwnListRefreshMs = 60000;
// Answers read in one poll while the relay says more are waiting.
constexpr int kMaxFetchRounds = 8;

}  // namespace

void Core::fetchMessages(RelayKind kind) {
  if (!isUnlocked()) throw std::runtime_error("halyx is locked");
  if (isRevoked()) return;
  std::int64_t& readAt = ownListReadAt_[static_cast<std::size_t>(kind)];
  // Read without a token: a device the account revoked can no longer log in, and learns of its
  // revocation only from the list.
  const auto readOwnList = [&] {
    const bool changed = applyOwnAccount(*this, fetchAccountWithoutToken(*this, kind, state_.identity.mailbox), kind);
    readAt = nowMillis();
    if (changed) save();
  };
  if (!isRegistered(kind)) {
    try {
      registerOnRelay(*this, kind);
    } catch (const std::exception&) {
      try {
        readOwnList();
      } catch (const std::exception&) {
      }
      if (isRevoked()) return;
      throw;
    }
  }
  flushOutbox(kind);
  if (readAt == 0 || nowMillis() - readAt >= kOwnListRefreshMs) readOwnList();
  if (isRevoked()) return;

  for (int round = 0; round < kMaxFetchRounds; ++round) {
    const HttpResponse answer = relayCall(*this, kind, "GET", "/v1/messages", std::nullopt);
    if (!relaySucceeded(answer)) throw std::runtime_error(relayLabel(kind) + " fetch: " + describeRelayError(answer));
    const QueuedBatch batch = readQueuedBatch(kind, answer.body);
    for (const Bytes& sealed : batch.sealed) receiveSealed(*this, kind, sealed);
    if (batch.dropped > 0) {
      addAlert("warn", relayLabel(kind) + " dropped " + std::to_string(batch.dropped) +
                           " older messages to this device because its queue was full.");
    }
    if (batch.ids.empty() && batch.dropped == 0) return;
    // Saved before the acknowledgement: once the relay forgets an envelope, what it carried and
    // the ratchet state that opened it must already be on disk.
    save();
    if (batch.ids.empty()) return;
    relayCall(*this, kind, "POST", "/v1/messages/ack", nlohmann::json{{"ids", batch.ids}});
    if (!batch.more) return;
  }
}

}  // namespace halyx
