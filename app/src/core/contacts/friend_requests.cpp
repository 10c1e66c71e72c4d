// friend_requests.cpp: finding someone by username and asking to talk, and answering a request.
#include "core/account/names.h"
#include "core/contacts/contact_lookup.h"
#include "core/core.h"
#include "core/devices/account_apply.h"
#include "core/devices/account_fetch.h"
#include "core/relay/relay_call.h"
#include "core/relay/relay_error.h"
#include "core/relay/relay_registration.h"

namespace halyx {
void Core::sendFriendRequest(const std::string& handle) {
  if (!isUnlocked()) throw std::runtime_error("halyx is locked");
  // The name rule is applied before any relay call.
  if (!isValidUsername(handle)) throw std::runtime_error("name must be 3-24 chars: a-z, 0-9, _");
  // The own account is caught here by handle, and again after the lookup by mailbox.
  if (handle == state_.identity.handle) throw std::runtime_error("That's you.");
  const std::string already = "You already have @" + handle + ".";
  if (findContact(state_, handle)) throw std::runtime_error(already);
  // The lookup and fetch below go to the Duz relay, so this account registers there first when it
  // has not yet done so in this run.
  if (!isRegistered(RelayKind::Duz)) registerOnRelay(*this, RelayKind::Duz);

  const std::string mailbox = lookUpMailbox(*this, handle);
  if (mailbox == state_.identity.mailbox) throw std::runtime_error("That's you.");
  if (contactWithMailbox(state_, mailbox)) throw std::runtime_error(already);
  const RemoteAccount account = fetchAccount(*this, RelayKind::Duz, mailbox);
  // The directory's answer is not enough on its own: the account's signed device list must name
  // the same user.
  if (account.list.user != handle) throw std::runtime_error("That username is not signed to this account.");

  Contact contact;
  contact.handle = handle;
  contact.mailbox = mailbox;
  applyContactAccount(*this, contact, account, RelayKind::Duz);
  state_.contacts.push_back(std::move(contact));
  // Saved before the relay is told or the request is sent, so a failure in either keeps the
  // contact.
  save();
  // With requests closed, the relay would drop the very answer to this request unless the new
  // contact is on the allow list first.
  if (!state_.requestsOpen) {
    try {
      syncRequests(RelayKind::Duz);
    } catch (const std::exception& error) {
      addAlert("warn", error.what());
      save();
    }
  }
  // The `true` marks this as a request message, which may go to a contact that is not yet
  // verified.
  sendMessage(RelayKind::Duz, handle, "Friend request.", true);
  addAlert("info", "Friend request sent to @" + handle + ".");
  save();
}

void Core::acceptRequest(const std::string& handle) {
  if (!isUnlocked()) throw std::runtime_error("halyx is locked");
  Contact* contact = findContact(state_, handle);
  if (!contact) throw std::runtime_error("unknown contact");
  contact->request = false;
  // The cleared mark is saved before any relay call. Unlike the add paths, a failure of
  // registration or sync here propagates to the caller.
  save();
  if (!isRegistered(RelayKind::Duz)) {
    registerOnRelay(*this, RelayKind::Duz);
  } else if (!state_.requestsOpen) {
    // When this device is not yet registered, only registration runs and syncRequests is not
    // called here.
    syncRequests(RelayKind::Duz);
  }
}

}  // namespace halyx
