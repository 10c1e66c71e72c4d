// contact_book.cpp: adding contacts by mailbox, reading them again, marking them verified, and
// adopting a contact's new identity key.
#include "core/account/names.h"
#include "core/contacts/contact_lookup.h"
#include "core/core.h"
#include "core/devices/account_apply.h"
#include "core/devices/account_fetch.h"
#include "core/messaging/held_messages.h"
#include "core/wire/device_list.h"

namespace halyx {
namespace {

// Runs three checks in order and throws at the first that fails: the mailbox format, then the name
// rule, then a mailbox equal to the account's own. Both add paths call it, so a caller that
// fetched the account itself gets the same refusals.
void checkNewContact(const AccountState& state, const std::string& mailbox, const std::string& handle) {
  if (!isValidMailboxCode(mailbox)) throw std::runtime_error("mailbox codes are 32 hex characters");
  if (!isValidUsername(handle)) throw std::runtime_error("name must be 3-24 chars: a-z, 0-9, _");
  if (mailbox == state.identity.mailbox) throw std::runtime_error("that's you");
}

}  // namespace

void Core::addContactByMailbox(RelayKind kind, const std::string& mailbox, const std::string& handle) {
  if (!isUnlocked()) throw std::runtime_error("halyx is locked");
  checkNewContact(state_, mailbox, handle);
  // The account is fetched only after the checks pass, so a malformed or own mailbox never reaches
  // the relay; addContactFromAccount then repeats the same checks on the fetched account.
  addContactFromAccount(kind, mailbox, handle, fetchAccount(*this, kind, mailbox));
}

void Core::addContactFromAccount(RelayKind kind, const std::string& mailbox, const std::string& handle,
                                 const RemoteAccount& account) {
  if (!isUnlocked()) throw std::runtime_error("halyx is locked");
  checkNewContact(state_, mailbox, handle);
  // A mailbox already in the book only refreshes that contact from the account and keeps the
  // contact's existing handle. The `handle` argument is then unused, and the duplicate-name check
  // below is skipped.
  if (Contact* known = contactWithMailbox(state_, mailbox)) {
    applyContactAccount(*this, *known, account, kind);
    save();
    return;
  }
  // This check applies only to a new mailbox. It refuses a second contact under a handle that is
  // already taken, because findContact returns only the first match.
  if (findContact(state_, handle)) throw std::runtime_error("you already have someone named @" + handle);
  Contact contact;
  contact.handle = handle;
  contact.mailbox = mailbox;
  applyContactAccount(*this, contact, account, kind);
  state_.contacts.push_back(std::move(contact));
  save();
  // While requests are open, allowList is empty, so there is nothing to tell the relay. When they
  // are closed, the new mailbox must join the relay's allow list. The contact is already saved, so
  // a failed sync becomes a "warn" alert rather than an error.
  if (state_.requestsOpen) return;
  try {
    syncRequests(kind);
  } catch (const std::exception& error) {
    addAlert("warn", error.what());
    save();
  }
}

void Core::acceptNewIdentityKey(const std::string& handle) {
  if (!isUnlocked()) throw std::runtime_error("halyx is locked");
  Contact* contact = findContact(state_, handle);
  if (!contact || !contact->pendingList) return;
  // Copied because pendingList is reset below, before the list is applied.
  const SignedBlob pending = *contact->pendingList;
  auto list = readDeviceList(pending);
  if (!list) throw std::runtime_error("pending list invalid");
  // Sessions with the old key's devices are dropped along with everything else learned under that
  // key, including the verified mark and the change flag.
  for (const ContactDevice& device : contact->devices) dropSessions(state_, device.id);
  contact->aik.clear();
  contact->devices.clear();
  contact->version = 0;
  contact->verified = false;
  contact->keyChanged = false;
  contact->pendingList.reset();
  contact->pendingRelay.clear();
  // The account is rebuilt from the pending blob and its parsed list, with the third field empty.
  // The relay kind is always Duz here, since pendingRelay was cleared above.
  applyContactAccount(*this, *contact, RemoteAccount{pending, std::move(*list), {}}, RelayKind::Duz);
  addAlert("warn", "Accepted new identity key for @" + handle +
                       ". Marked UNVERIFIED until you compare safety numbers.");
  // Saved before held messages are released, so the adopted key is on disk even if releasing
  // throws.
  save();
  // Messages held while the new key waited are read now; those that still need a verified
  // contact to be answered are stored like any other arrival.
  releaseHeldMessages(*this, handle);
  save();
}

void Core::refetchContactKeys(RelayKind kind, const std::string& handle) {
  if (!isUnlocked()) throw std::runtime_error("halyx is locked");
  Contact* contact = findContact(state_, handle);
  // An unknown handle is ignored without an error.
  if (!contact) return;
  applyContactAccount(*this, *contact, fetchAccount(*this, kind, contact->mailbox), kind);
  save();
}

void Core::setVerified(const std::string& handle, bool verified) {
  if (!isUnlocked()) throw std::runtime_error("halyx is locked");
  Contact* contact = findContact(state_, handle);
  // An unknown handle changes nothing and saves nothing.
  if (!contact) return;
  contact->verified = verified;
  save();
}

}  // namespace halyx
