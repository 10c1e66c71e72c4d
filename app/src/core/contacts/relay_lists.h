// relay_lists.h: what the relay is told of the contact book: the blocked mailboxes, and who may
// write while the account is closed to message requests.
#pragma once

#include <nlohmann/json.hpp>

#include "core/state/account_state.h"

namespace halyx {

// The mailboxes of the blocked contacts, in list order (contacts without a valid mailbox left out).
nlohmann::json blockList(const AccountState& state);

// Empty while requests are open; otherwise the mailboxes of every contact that is neither an
// unanswered request nor blocked.
nlohmann::json allowList(const AccountState& state);

}  // namespace halyx
