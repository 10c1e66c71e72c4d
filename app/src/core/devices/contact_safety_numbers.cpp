// contact_safety_numbers.cpp: the safety numbers the Snapshot carries for the contacts.
#include "core/core.h"
#include "core/crypto/encoding.h"
#include "core/devices/safety_number.h"

namespace halyx {

// Maps each contact's handle to the safety number shared with that contact. While locked it
// returns an empty map, and contacts without an identity key are left out.
std::map<std::string, std::string> Core::safetyNumbers() {
  std::map<std::string, std::string> numbers;
  if (!isUnlocked()) return numbers;
  const Identity& own = state_.identity;
  for (const Contact& contact : state_.contacts) {
    if (contact.aik.empty()) continue;
    // The cache key joins both mailboxes and both encoded keys. A changed key on either side
    // therefore misses the cache and gets a fresh number instead of the old one.
    const std::string key =
        own.mailbox + base64EncodePublic(own.aikPub) + contact.mailbox + base64EncodePublic(contact.aik);
    // Each safety number hashes both sides 5201 times with SHA-512, so a pair is computed once and
    // then served from safetyNumberCache_.
    auto cached = safetyNumberCache_.find(key);
    if (cached == safetyNumberCache_.end()) {
      cached = safetyNumberCache_.emplace(key, safetyNumber(own.mailbox, own.aikPub, contact.mailbox, contact.aik))
                   .first;
    }
    numbers[contact.handle] = cached->second;
  }
  return numbers;
}

}  // namespace halyx
