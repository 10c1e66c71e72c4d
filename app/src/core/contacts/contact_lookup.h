// contact_lookup.h: finding a contact in the account's list by username or by mailbox.
#pragma once

#include <string>

#include "core/state/account_state.h"

namespace halyx {

Contact* findContact(AccountState& state, const std::string& handle);
const Contact* findContact(const AccountState& state, const std::string& handle);
Contact* contactWithMailbox(AccountState& state, const std::string& mailbox);

}  // namespace halyx
