// code_mail.h: the message that carries an e-mail code, and how a message is handed over for
// delivery (by SMTP, or as a file for development).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace halyx {

struct CodeMail {
  std::string from;
  std::string to;
  std::string code;
};

// Hands one message over; throws std::runtime_error with a reason that names no address or
// secret when it could not.
using Delivery = std::function<void(const CodeMail& mail)>;

// The whole message as sent: From, To, Subject, Date (at `nowMs`), Message-ID and a plain-text
// body with the code, lines ending in CRLF.
std::string composeCodeMail(const CodeMail& mail, std::int64_t nowMs);

}  // namespace halyx
