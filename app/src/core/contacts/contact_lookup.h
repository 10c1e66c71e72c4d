// contact_lookup.h: finding a contact in the account's list by username or by mailbox, and an
// account's mailbox in the hosted relay's directory.
#pragma once

#include <string>

#include "core/state/account_state.h"

namespace halyx {

class Core;

Contact* findContact(AccountState& state, const std::string& handle);
const Contact* findContact(const AccountState& state, const std::string& handle);
Contact* contactWithMailbox(AccountState& state, const std::string& mailbox);

// The mailbox the hosted relay's directory gives for `handle`. Throws "No account is named
// @<handle>. Each username belongs to one person." for an unknown name, "Lookup: <reason>" when
// the relay fails and "The relay did not return that username." for an answer about another name
// or without a valid mailbox.
std::string lookUpMailbox(Core& core, const std::string& handle);

}  // namespace halyx
