// pin_records.cpp: the labelled texts of PIN check and board records and of PIN proofs.
#include "core/wire/pin_records.h"

namespace halyx {

std::string pinRecordText(const std::string& mailbox, const std::string& user, const std::string& salt,
                          const std::string& check) {
  return "HalyxDM:pin-record:v1\n" + mailbox + "\n" + user + "\n" + salt + "\n" + check;
}

std::string verifierRecordText(const std::string& mailbox, const std::string& id2, const std::string& id3,
                               const std::string& chip, const std::string& ed, const std::string& x) {
  return "HalyxDM:verifier-record:v1\n" + mailbox + "\n" + id2 + "\n" + id3 + "\n" + chip + "\n" + ed + "\n" + x;
}

std::string pinProofMessage(const std::string& user, const std::string& nonce) {
  return "HalyxDM:pin-proof:v1\n" + user + "\n" + nonce;
}

}  // namespace halyx
