// message_log.h: where sent and received direct messages are kept: the conversation of each
// contact, and the ids already handled, which drop a message delivered twice.
#pragma once

#include <cstddef>
#include <string>

#include "core/state/account_state.h"

namespace halyx {

constexpr std::size_t kMaxSeenIds = 5000;

bool wasSeen(const AccountState& state, const std::string& id);

// Remembers `id`, forgetting the oldest beyond kMaxSeenIds. The caller saves.
void rememberSeen(AccountState& state, const std::string& id);

// Puts the message into the conversation `handle` in time order. The caller saves.
void storeMessage(AccountState& state, const std::string& handle, StoredMessage message);

}  // namespace halyx
