// contact_lookup.cpp: linear searches (an account has a few hundred contacts at most) and the
// relay's directory of usernames.
#include "core/contacts/contact_lookup.h"

#include <algorithm>

#include "core/account/names.h"
#include "core/relay/relay_call.h"
#include "core/relay/relay_error.h"

namespace halyx {
namespace {

// The HTTP status of a directory answer for a name it does not know.
constexpr long kNotFound = 404;

}  // namespace

// A linear scan that returns the first contact whose handle matches, or null.
const Contact* findContact(const AccountState& state, const std::string& handle) {
  const auto found = std::find_if(state.contacts.begin(), state.contacts.end(),
                                  [&](const Contact& contact) { return contact.handle == handle; });
  return found == state.contacts.end() ? nullptr : &*found;
}

Contact* findContact(AccountState& state, const std::string& handle) {
  // Casting away const is valid here because the caller passed a non-const state.
  return const_cast<Contact*>(findContact(static_cast<const AccountState&>(state), handle));
}

// Returns the first contact whose mailbox matches, or null.
Contact* contactWithMailbox(AccountState& state, const std::string& mailbox) {
  const auto found = std::find_if(state.contacts.begin(), state.contacts.end(),
                                  [&](const Contact& contact) { return contact.mailbox == mailbox; });
  return found == state.contacts.end() ? nullptr : &*found;
}

std::string lookUpMailbox(Core& core, const std::string& handle) {
  const HttpResponse answer = relayCall(core, RelayKind::Duz, "GET", "/v1/users/" + handle, std::nullopt);
  // A 404 counts as an unknown name only when the transport reported no error. Any other failure
  // goes to relaySucceeded and gets the "Lookup:" text.
  if (answer.error.empty() && answer.status == kNotFound) {
    throw std::runtime_error("No account is named @" + handle + ". Each username belongs to one person.");
  }
  if (!relaySucceeded(answer)) throw std::runtime_error("Lookup: " + describeRelayError(answer));
  // Parsed without exceptions, so a malformed body yields a non-object. Every field then reads as
  // empty, and the check below throws.
  const auto body = nlohmann::json::parse(answer.body, nullptr, false);
  const auto text = [&](const char* name) {
    const auto found = body.is_object() ? body.find(name) : body.end();
    // Gives an empty string for a missing field, a non-string field or a non-object body.
    return body.is_object() && found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  const std::string mailbox = text("mailbox");
  // The answer must name the handle that was asked for. For example, asking for "ana_1" and
  // getting back user "ana" is refused, even if its mailbox is well formed.
  if (text("user") != handle || !isValidMailboxCode(mailbox)) {
    throw std::runtime_error("The relay did not return that username.");
  }
  return mailbox;
}

}  // namespace halyx
