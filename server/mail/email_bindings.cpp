// email_bindings.cpp: binding an address to an e-mail id. The relay's token says which device of
// which account named the id; that device's signature over the id and the address says the
// address is the account's. A later binding for the same id replaces the earlier one.
#include <string_view>

#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "core/crypto/sign.h"
#include "core/wire/email_records.h"
#include "core/wire/json_fields.h"
#include "server/common/api.h"
#include "server/common/email_token.h"
#include "server/common/signed_text.h"
#include "server/mail/mail_api.h"

namespace halyx {
namespace {

// An address as the client normalises and checks it (6 to 254 bytes, one "@" not first, at least
// 3 bytes after it with an inner "."), in lower case, of printable ASCII without the characters
// that would let it name more or other recipients in a message header.
bool isDeliverableAddress(std::string_view address) {
  if (address.size() < 6 || address.size() > 254) return false;
  for (const char c : address) {
    if (c <= ' ' || c >= 0x7f || (c >= 'A' && c <= 'Z')) return false;
    if (std::string_view("<>()[],;:\"\\").find(c) != std::string_view::npos) return false;
  }
  const auto at = address.find('@');
  if (at == std::string_view::npos || at == 0 || address.find('@', at + 1) != std::string_view::npos) return false;
  const std::string_view domain = address.substr(at + 1);
  return domain.size() >= 3 && domain.find('.') != std::string_view::npos && domain.front() != '.' &&
         domain.back() != '.';
}

}  // namespace

TunnelAnswer MailApi::postBind(const std::string& body, std::int64_t now) {
  if (policy_.relayKey.empty()) return errorAnswer(503, "relay_key_not_configured");
  const auto json = parseJsonObject(body);
  if (!json) return errorAnswer(400, "invalid_request");
  const std::string tokenText = wire::textField(*json, "token").value_or("");
  const std::string address = wire::textField(*json, "email").value_or("");
  const auto token = readEmailToken(tokenText, policy_.relayKey, now);
  if (!token) return errorAnswer(401, "bad_token");
  if (!isDeliverableAddress(address)) return errorAnswer(400, "invalid_email");
  const std::string signature = wire::textField(*json, "sig").value_or("");
  if (!verifyBase64Signature(token->deviceKey, emailBindingText(token->emailId, address), signature)) {
    return errorAnswer(403, "bad_signature");
  }
  store_.putEmailBinding({token->emailId, address, token->mailbox, token->deviceKey, now});
  return jsonAnswer(200, nlohmann::json::object());
}

}  // namespace halyx
