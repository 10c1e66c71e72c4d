// code_mail.cpp: composing the message that carries an e-mail code.
#include "server/mail/code_mail.h"

#include <ctime>

#include "core/crypto/random.h"

namespace halyx {
namespace {

// RFC 5322 date in UTC, e.g. "Sun, 13 Dec 2026 18:00:00 +0000".
std::string mailDate(std::int64_t nowMs) {
  // Integer division truncates the milliseconds, so 1700000000999 becomes second 1700000000 and
  // the Date shows whole seconds only.
  const std::time_t seconds = static_cast<std::time_t>(nowMs / 1000);
  std::tm utc{};
  // gmtime_r fills the caller's own `utc`, so concurrent sends do not share the static buffer that
  // plain gmtime uses.
  gmtime_r(&seconds, &utc);
  char text[64];
  // The fixed "+0000" is correct because `utc` came from gmtime_r.
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &utc);
  return text;
}

// Gives the Message-ID its right-hand side from the text after the last '@':
// "halyx-mail@localhost" gives "localhost"; an address with no '@' or ending in '@' also gives
// "localhost".
std::string domainOf(const std::string& address) {
  const auto at = address.rfind('@');
  return at == std::string::npos || at + 1 == address.size() ? "localhost" : address.substr(at + 1);
}

}  // namespace

std::string composeCodeMail(const CodeMail& mail, std::int64_t nowMs) {
  // The From and To addresses and the code are pasted in as given; an empty CRLF line ends the
  // headers and starts the body.
  return "From: Halyx DM <" + mail.from + ">\r\n" +
         "To: <" + mail.to + ">\r\n" +
         "Subject: Your Halyx DM code\r\n" +
         "Date: " + mailDate(nowMs) + "\r\n" +
         "Message-ID: <" + randomHex(16) + "@" + domainOf(mail.from) + ">\r\n" +
         "MIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=us-ascii\r\n"
         "Content-Transfer-Encoding: 7bit\r\n"
         "\r\n"
         "Your Halyx DM code is " + mail.code + ".\r\n"
         "\r\n"
         "It works once, for 15 minutes. Enter it in Halyx DM to confirm that you can read this inbox.\r\n"
         "If you did not ask for it, you can ignore this message.\r\n";
}

}  // namespace halyx
