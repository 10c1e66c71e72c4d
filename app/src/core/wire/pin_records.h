// pin_records.h: the texts behind the PIN check records a device stores on a relay and the proof
// that answers a relay's PIN challenge. The client signs or MACs them; the relay checks them.
#pragma once

#include <string>

namespace halyx {

// What a device signs when it stores an account's PIN check (salt and check as base64 texts).
std::string pinRecordText(const std::string& mailbox, const std::string& user, const std::string& salt,
                          const std::string& check);

// What a device signs when it stores the account's verification board (keys as base64 texts).
std::string verifierRecordText(const std::string& mailbox, const std::string& id2, const std::string& id3,
                               const std::string& chip, const std::string& ed, const std::string& x);

// What the proof of a PIN challenge is computed over: the label, the username and the nonce.
std::string pinProofMessage(const std::string& user, const std::string& nonce);

}  // namespace halyx
