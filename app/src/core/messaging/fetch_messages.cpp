// fetch_messages.cpp: the Worker's unlocked poll of one relay. The device registers there first
// (after every unlock and prekey rotation) and keeps its own device list current; reading the
// mailbox joins here with messaging.
#include "core/core.h"
#include "core/devices/account_apply.h"
#include "core/devices/account_fetch.h"
#include "core/relay/relay_registration.h"
#include "core/state/alerts.h"

namespace halyx {
namespace {

constexpr std::int64_t kOwnListRefreshMs = 60000;

}  // namespace

void Core::fetchMessages(RelayKind kind) {
  if (!isUnlocked() || isRevoked()) return;
  if (!isRegistered(kind)) registerOnRelay(*this, kind);
  std::int64_t& readAt = ownListReadAt_[static_cast<std::size_t>(kind)];
  const std::int64_t now = nowMillis();
  if (readAt != 0 && now - readAt < kOwnListRefreshMs) return;
  applyOwnAccount(*this, fetchAccount(*this, kind, state_.identity.mailbox), kind);
  readAt = now;
  save();
}

}  // namespace halyx
