/*
 * Builds the actors of end-to-end tests on top of Core: signedUp creates an account and registers
 * it on the Duz relay slot, linkedDevice joins a second Core to an existing account through the
 * relay's link exchange, and befriend and makeFriends write contacts into each side's state and
 * save them. The remaining helpers read a Core's state or its relay queue so tests can assert
 * after a journey. PINs always come from pinFor, so a later unlock can rebuild the PIN an account
 * was created with.
 */
#include "support/people.h"

#include <algorithm>
#include <gtest/gtest.h>

#include "core/crypto/encoding.h"
#include "core/devices/device_link.h"
#include "core/relay/relay_call.h"
#include "core/relay/relay_error.h"
#include "core/relay/relay_registration.h"
#include "core/wire/device_list.h"

namespace halyx::test {

// The PIN bytes are the string's characters as they are, with no terminator and no encoding step.
SecretBytes pinOf(const std::string& text) { return SecretBytes(text.begin(), text.end()); }

// For example "alice" gives "alice pin 1234", so any test that knows the device name can rebuild
// its PIN.
SecretBytes pinFor(const std::string& name) { return pinOf(name + " pin 1234"); }

std::unique_ptr<Core> signedUp(LocalStack& stack, const std::string& name) {
  auto core = stack.newCore(name);
  core->createAccount(name, "", pinFor(name), false);
  // Registration needs the identity that createAccount has just made, so it must come second.
  registerOnRelay(*core, RelayKind::Duz);
  return core;
}

std::unique_ptr<Core> linkedDevice(LocalStack& stack, Core& primary, const std::string& name, bool registered) {
  auto device = stack.newCore(name);
  device->startLink(RelayKind::Duz, name, pinFor(name));
  // The link code is the device id derived from the new device's pending public key; the primary
  // looks that code up on the relay and completes the link with what it finds.
  const std::string code = deviceIdFromKey(device->pendingLink()->keys.publicKey);
  linkComplete(primary, RelayKind::Duz, code, linkLookup(primary, RelayKind::Duz, code));
  // A false poll means the link is not finished; throwing keeps a half-linked device from reaching
  // the test.
  if (!device->pollLinkStatus()) throw std::runtime_error("the link did not finish");
  if (registered) registerOnRelay(*device, RelayKind::Duz);
  return device;
}

void befriend(Core& who, const Core& whom, bool verified) {
  who.addContactByMailbox(RelayKind::Duz, whom.state().identity.mailbox, whom.state().identity.handle);
  // The verified flag is set straight in state, not through a comparison step, so save() follows
  // to persist it; contactOf throws if adding produced no contact with that handle.
  contactOf(who, whom.state().identity.handle).verified = verified;
  who.save();
}

void makeFriends(Core& one, Core& other) {
  befriend(one, other);
  befriend(other, one);
}

std::vector<Bytes> queuedEnvelopes(Core& core) {
  const HttpResponse answer = relayCall(core, RelayKind::Duz, "GET", "/v1/messages", std::nullopt);
  // Any unsuccessful relay answer becomes an exception carrying the relay's described error, which
  // fails the test with that message.
  if (!relaySucceeded(answer)) throw std::runtime_error(describeRelayError(answer));
  const auto body = nlohmann::json::parse(answer.body);
  std::vector<Bytes> sealed;
  // Each entry's "blob" is base64 text; at() throws when "messages" or "blob" is missing.
  for (const auto& entry : body.at("messages")) sealed.push_back(base64Decode(entry.at("blob").get<std::string>()));
  return sealed;
}

Contact& contactOf(Core& core, const std::string& handle) {
  auto& contacts = core.state().contacts;
  const auto found = std::find_if(contacts.begin(), contacts.end(), [&](const Contact& c) { return c.handle == handle; });
  // A linear search by handle; with duplicate handles the first contact wins.
  if (found == contacts.end()) throw std::runtime_error("no contact @" + handle);
  return *found;
}

std::vector<std::string> textsWith(const Core& core, const std::string& handle) {
  std::vector<std::string> texts;
  const auto found = core.state().conversations.find(handle);
  // No conversation with that handle yields an empty list rather than an error.
  if (found == core.state().conversations.end()) return texts;
  for (const StoredMessage& message : found->second.messages()) texts.push_back(message.body);
  return texts;
}

int alertCount(const Core& core, const std::string& text) {
  // Only alerts whose text is exactly equal are counted.
  return static_cast<int>(std::count_if(core.state().alerts.begin(), core.state().alerts.end(),
                                        [&](const Alert& alert) { return alert.text == text; }));
}

}  // namespace halyx::test
