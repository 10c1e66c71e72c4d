// relay_lists.cpp: the block and allow lists.
#include "core/contacts/relay_lists.h"

#include "core/account/names.h"

namespace halyx {

nlohmann::json blockList(const AccountState& state) {
  nlohmann::json mailboxes = nlohmann::json::array();
  for (const Contact& contact : state.contacts) {
    // Contacts without a valid mailbox are skipped, so the relay only receives well-formed mailbox
    // codes.
    if (contact.blocked && isValidMailboxCode(contact.mailbox)) mailboxes.push_back(contact.mailbox);
  }
  return mailboxes;
}

nlohmann::json allowList(const AccountState& state) {
  nlohmann::json allow = nlohmann::json::array();
  // Returns at once while requests are open, without looking at any contact.
  if (state.requestsOpen) return allow;
  for (const Contact& contact : state.contacts) {
    // A contact is allowed only when it is neither an unanswered request nor blocked.
    if (!contact.request && !contact.blocked && isValidMailboxCode(contact.mailbox)) allow.push_back(contact.mailbox);
  }
  return allow;
}

}  // namespace halyx
