// email_records.h: the texts a device signs for the e-mail check: the record that ties an e-mail
// id to its account on the relay, and the binding that hands the address to the mail store.
#pragma once

#include <string>

namespace halyx {

// What a device signs to name its account's e-mail id on the relay.
std::string emailRecordText(const std::string& mailbox, const std::string& user, const std::string& emailId);

// What a device signs to bind an address (already normalised) to its e-mail id at the mail store.
std::string emailBindingText(const std::string& emailId, const std::string& address);

}  // namespace halyx
