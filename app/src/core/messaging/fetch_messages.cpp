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
  if (readAt == 0 || nowMillis() - readAt >= kOwnListRefreshMs) readOwnList();
}

}  // namespace halyx
