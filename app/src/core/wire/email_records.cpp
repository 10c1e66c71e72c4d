// email_records.cpp: the labelled texts of e-mail records and bindings.
#include "core/wire/email_records.h"

namespace halyx {

std::string emailRecordText(const std::string& mailbox, const std::string& user, const std::string& emailId) {
  return "HalyxDM:email-record:v1\n" + mailbox + "\n" + user + "\n" + emailId;
}

std::string emailBindingText(const std::string& emailId, const std::string& address) {
  return "HalyxDM:email-bind:v1\n" + emailId + "\n" + address;
}

}  // namespace halyx
