// mail_api.cpp: the mail store's routes and the budgets of its calls.
#include "server/mail/mail_api.h"

#include "core/wire/json_fields.h"
#include "server/common/api.h"
#include "server/common/email_token.h"
#include "server/relay/validation.h"

namespace halyx {
namespace {

// Passed to `anonymous_` as its second RateBudget argument; `malformed_` gets 1 because all its
// calls share one empty key.
constexpr std::size_t kMaxBudgetKeys = 100000;
// A body over 2048 bytes is refused before any JSON is parsed for charging.
constexpr std::size_t kMaxBody = 2048;

}  // namespace

// Members are built in declaration order, and `policy_` comes before the budgets, so they read the
// moved-in `policy_`, not the moved-from `policy`.
MailApi::MailApi(Store& store, MailPolicy policy, SecretBytes codeKey, Delivery delivery)
    : store_(store),
      policy_(std::move(policy)),
      codeKey_(std::move(codeKey)),
      delivery_(std::move(delivery)),
      anonymous_(policy_.anonymousCallsPerMinute, kMaxBudgetKeys),
      malformed_(policy_.anonymousCallsPerMinute, 1) {}

TunnelAnswer MailApi::handle(const TunnelCall& call, std::int64_t now) {
  // Any std::exception from routing or a handler becomes a 500, which is how handle keeps its
  // promise not to throw.
  try {
    return route(call, now);
  } catch (const std::exception&) {
    return errorAnswer(500, "internal_error");
  }
}

// Anyone may call every route: the relay's token, the device's signature and the code decide.
TunnelAnswer MailApi::route(const TunnelCall& call, std::int64_t now) {
  using Answer = TunnelAnswer (MailApi::*)(const std::string&, std::int64_t);
  // Stays null for an unknown path; a member-function pointer lets one call site run whichever
  // handler matched.
  Answer answer = nullptr;
  if (call.path == "/v1/email/bind") answer = &MailApi::postBind;
  if (call.path == "/v1/email/send") answer = &MailApi::postSend;
  if (call.path == "/v1/email/verify") answer = &MailApi::postVerify;
  // The path is checked before the method, so an unknown path is 404 whatever its method, and a
  // known path called with GET is 405.
  if (answer == nullptr) return errorAnswer(404, "not_found");
  if (call.method != "POST") return errorAnswer(405, "method_not_allowed");
  if (call.body.size() > kMaxBody) return errorAnswer(413, "too_large");
  // Bind is charged to the e-mail id in its verified relay token; send and verify are charged to
  // the "email_id" field of the body.
  const auto key = answer == &MailApi::postBind ? chargeBind(call.body, now) : chargeEmailId(call.body);
  // The key joins route and id, for example "/v1/email/send\n" followed by the 32-hex id, so each
  // route of each id has its own budget; calls with no usable id all draw on the single shared
  // `malformed_` budget.
  const bool allowed = key ? anonymous_.take(call.path + "\n" + *key, now) : malformed_.take(std::string(), now);
  if (!allowed) return errorAnswer(429, "rate_limited");
  // The chosen handler parses the body again on its own.
  return (this->*answer)(call.body, now);
}

std::optional<std::string> MailApi::chargeBind(const std::string& body, std::int64_t now) const {
  const auto json = parseJsonObject(body);
  const auto text = json ? wire::textField(*json, "token") : std::nullopt;
  // A body without a "token" text or with a token that readEmailToken rejects yields nothing, so
  // the call is charged to the malformed budget.
  const auto token = text ? readEmailToken(*text, policy_.relayKey, now) : std::nullopt;
  if (!token) return std::nullopt;
  return token->emailId;
}

std::optional<std::string> MailApi::chargeEmailId(const std::string& body) {
  const auto json = parseJsonObject(body);
  auto emailId = json ? wire::textField(*json, "email_id") : std::nullopt;
  // Only 32 lower-case hex characters count as an id, the same test postSend and postVerify apply.
  if (!emailId || !isLowerHexText(*emailId, 32)) return std::nullopt;
  return emailId;
}

}  // namespace halyx
