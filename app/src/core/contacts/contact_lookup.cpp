// contact_lookup.cpp: linear searches; an account has a few hundred contacts at most.
#include "core/contacts/contact_lookup.h"

#include <algorithm>

namespace halyx {

const Contact* findContact(const AccountState& state, const std::string& handle) {
  const auto found = std::find_if(state.contacts.begin(), state.contacts.end(),
                                  [&](const Contact& contact) { return contact.handle == handle; });
  return found == state.contacts.end() ? nullptr : &*found;
}

Contact* findContact(AccountState& state, const std::string& handle) {
  return const_cast<Contact*>(findContact(static_cast<const AccountState&>(state), handle));
}

Contact* contactWithMailbox(AccountState& state, const std::string& mailbox) {
  const auto found = std::find_if(state.contacts.begin(), state.contacts.end(),
                                  [&](const Contact& contact) { return contact.mailbox == mailbox; });
  return found == state.contacts.end() ? nullptr : &*found;
}

}  // namespace halyx
