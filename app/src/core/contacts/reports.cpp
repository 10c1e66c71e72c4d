// reports.cpp: reporting a contact's account to a relay's operator. The report names the account
// and a reason code; it never carries message content or the name the user gave the contact.
#include "core/account/names.h"
#include "core/contacts/contact_lookup.h"
#include "core/core.h"
#include "core/relay/relay_call.h"
#include "core/relay/relay_error.h"

namespace halyx {

void Core::reportContact(RelayKind kind, const std::string& handle, const std::string& reason) {
  if (!isUnlocked()) throw std::runtime_error("halyx is locked");
  const Contact* contact = findContact(state_, handle);
  if (!contact || !isValidMailboxCode(contact->mailbox)) throw std::runtime_error("unknown contact");
  const HttpResponse answer = relayCall(*this, kind, "POST", "/v1/reports",
                                        nlohmann::json{{"mailbox", contact->mailbox}, {"reason", reason}});
  if (!relaySucceeded(answer)) throw std::runtime_error("report: " + describeRelayError(answer));
  addAlert("info", "Reported @" + handle + " (" + reason + ") to " + relayLabel(kind) +
                       ". No message content was sent.");
  save();
}

}  // namespace halyx
