// message_log.cpp: seen ids and stored conversations.
#include "core/messaging/message_log.h"

#include <algorithm>
#include <memory>

namespace halyx {

bool wasSeen(const AccountState& state, const std::string& id) {
  // A linear scan over at most kMaxSeenIds ids.
  return std::find(state.seen->begin(), state.seen->end(), id) != state.seen->end();
}

void rememberSeen(AccountState& state, const std::string& id) {
  // Builds a new list instead of editing in place, so anyone still holding the old shared pointer
  // sees it unchanged. It keeps the newest kMaxSeenIds-1 ids and then appends `id`; when full, the
  // oldest one falls off.
  auto seen = std::make_shared<SeenIds>();
  const std::size_t keep = std::min(state.seen->size(), kMaxSeenIds - 1);
  seen->reserve(keep + 1);
  seen->insert(seen->end(), state.seen->end() - static_cast<std::ptrdiff_t>(keep), state.seen->end());
  seen->push_back(id);
  state.seen = std::move(seen);
}

void storeMessage(AccountState& state, const std::string& handle, StoredMessage message) {
  state.conversations[handle].insert(std::move(message));
}

}  // namespace halyx
