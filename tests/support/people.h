// people.h: the people of end-to-end journeys: accounts signed up on a LocalStack, second
// computers linked to them, and contacts set up the way a friend request would leave them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/core.h"
#include "support/local_stack.h"

namespace halyx::test {

SecretBytes pinOf(const std::string& text);

// The PIN `signedUp` and `linkedDevice` lock the account with on the computer `name`.
SecretBytes pinFor(const std::string& name);

// Signs `name` up on the stack's relay and registers its device and prekey there.
std::unique_ptr<Core> signedUp(LocalStack& stack, const std::string& name);

// A new computer `name` linked to `primary`'s account through the relay. With `registered` it
// has published its prekey, as its first poll does; without, contacts know no prekey for it.
std::unique_ptr<Core> linkedDevice(LocalStack& stack, Core& primary, const std::string& name, bool registered = true);

// `who` adds `whom` as a contact by mailbox and, with `verified`, marks the safety number compared.
void befriend(Core& who, const Core& whom, bool verified = true);

// Both add each other, with safety numbers compared.
void makeFriends(Core& one, Core& other);

// The sealed envelopes waiting at the hosted relay for `core`'s device, read without taking them
// off the queue.
std::vector<Bytes> queuedEnvelopes(Core& core);

// The contact `handle` of `core`; fails the test when there is none.
Contact& contactOf(Core& core, const std::string& handle);

// The texts of `core`'s conversation with `handle`, oldest first.
std::vector<std::string> textsWith(const Core& core, const std::string& handle);

// How many alerts of `core` have exactly this text.
int alertCount(const Core& core, const std::string& text);

}  // namespace halyx::test
