// smtp_delivery.h: delivery through a real SMTP server with libcurl, always over TLS: STARTTLS
// for smtp:// (a server that does not offer it is refused) and implicit TLS for smtps://.
#pragma once

#include <filesystem>
#include <string>

#include "server/mail/code_mail.h"

namespace halyx {

struct SmtpSettings {
  std::string url;   // smtp://host[:port] or smtps://host[:port]
  std::filesystem::path credentials;  // empty: no login
  std::filesystem::path caFile;       // empty: the system's trust anchors
};

// Reads the credentials file now: a regular file of this user that nobody else may read or write,
// holding the user name and the password on its first two lines. Throws std::runtime_error when
// it cannot be used. The credentials are never logged.
Delivery smtpDelivery(const SmtpSettings& settings);

}  // namespace halyx
