// email_ids.cpp: the e-mail id an account names for the mail store. A device the account lists
// signs the record; the relay keeps each id for one account and answers with a short-lived token,
// signed with its own key, that lets the mail store accept an address for that id from that device
// without asking the relay. The relay never sees the address.
#include <string>

#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "core/crypto/sign.h"
#include "core/wire/email_records.h"
#include "core/wire/json_fields.h"
#include "server/common/api.h"
#include "server/common/email_token.h"
#include "server/common/signed_text.h"
#include "server/relay/relay_api.h"
#include "server/relay/validation.h"

namespace halyx {
namespace {

constexpr std::int64_t kEmailTokenLifetimeMs = 10 * 60 * 1000;

}  // namespace

TunnelAnswer RelayApi::postEmailId(const ApiRequest& request) {
  const auto body = parseJsonObject(request.body);
  if (!body) return errorAnswer(400, "invalid_email_record");
  const auto text = [&body](const char* name) { return wire::textField(*body, name).value_or(""); };
  const std::string mailbox = text("mailbox");
  const std::string user = text("user");
  const std::string emailId = text("email_id");
  const std::string device = text("device");
  if (!isLowerHexText(mailbox, 32) || !isUsernameText(user) || !isLowerHexText(emailId, 32) ||
      !isLowerHexText(device, 32)) {
    return errorAnswer(400, "invalid_email_record");
  }
  const auto account = store_.account(mailbox);
  if (!account) return errorAnswer(404, "not_found");
  const auto listed = std::find_if(account->devices.begin(), account->devices.end(),
                                   [&device](const StoredDevice& entry) { return entry.id == device; });
  const auto owner = store_.deviceOwner(device);
  if (account->user != user || listed == account->devices.end() || (owner && *owner != mailbox)) {
    return errorAnswer(403, "forbidden");
  }
  if (!verifyBase64Signature(listed->dsk, emailRecordText(mailbox, user, emailId), text("sig"))) {
    return errorAnswer(403, "bad_signature");
  }
  if (!store_.claimEmailId(mailbox, emailId)) return errorAnswer(409, "email_taken");
  const EmailToken token{emailId, mailbox, listed->dsk, request.now + kEmailTokenLifetimeMs};
  return jsonAnswer(200, {{"token", issueEmailToken(token, signingKey_.secretKey)},
                          {"expires_in", kEmailTokenLifetimeMs / 1000}});
}

}  // namespace halyx
