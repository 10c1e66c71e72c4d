// email_check.cpp: binding an address to the account's e-mail id, and sending and checking codes.
#include "core/email/email_check.h"

#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/core.h"
#include "core/crypto/encoding.h"
#include "core/crypto/random.h"
#include "core/crypto/sign.h"
#include "core/email/email_address.h"
#include "core/relay/relay_call.h"
#include "core/relay/relay_error.h"
#include "core/relay/relay_registration.h"
#include "core/relay/relay_tunnel.h"
#include "core/wire/email_records.h"
#include "core/wire/json_fields.h"

namespace halyx {
namespace {

// How many e-mail records registerEmailId posts while the relay keeps answering that the id is
// taken.
constexpr int kEmailIdAttempts = 3;

// Thirty-two lowercase hex characters, the shape randomHex(16) gives.
bool isEmailId(const std::string& id) { return wire::isLowerHex(id, 32); }

void requireUnlocked(const Core& core) {
  if (!core.isUnlocked()) throw std::runtime_error("halyx is locked");
}

// Needs both no transport error and exactly this status; a failed request never matches a status.
bool answered(const HttpResponse& response, int status) {
  return response.error.empty() && response.status == status;
}

// A fresh e-mail id; the binding and the check belonged to the old one.
void drawNewEmailId(Core& core) {
  // Saved at once, so the new id and the cleared flags survive even if the following call throws.
  Identity& identity = core.state().identity;
  identity.emailId = randomHex(16);
  identity.emailBound = false;
  identity.emailVerified = false;
  core.save();
}

HttpResponse postToMailStore(Core& core, const std::string& path, const nlohmann::json& body) {
  return mailTunnelRequest(core, "POST", path, body.dump());
}

// Posts the signed e-mail record for the current id; the answer as it came.
HttpResponse postEmailRecord(Core& core, RelayKind kind) {
  const Identity& identity = core.state().identity;
  // This device's signing key signs mailbox, handle and e-mail id; the device id travels beside
  // the signature.
  const Bytes sig = ed25519Sign(identity.dskPriv, emailRecordText(identity.mailbox, identity.handle, identity.emailId));
  const nlohmann::json body = {{"mailbox", identity.mailbox}, {"user", identity.handle},
                               {"email_id", identity.emailId}, {"device", identity.deviceId},
                               {"sig", base64Encode(sig)}};
  return anonymousRelayCall(core, kind, "POST", "/v1/email", body);
}

// Hands the address to the mail store under the relay's token; wipes the copies it made.
HttpResponse postBinding(Core& core, const std::string& token, std::string& address) {
  const Identity& identity = core.state().identity;
  std::string binding = emailBindingText(identity.emailId, address);
  const Bytes sig = ed25519Sign(identity.dskPriv, binding);
  wipeString(binding);
  std::string body = nlohmann::json{{"email", address}, {"sig", base64Encode(sig)}, {"token", token}}.dump();
  const HttpResponse response = mailTunnelRequest(core, "POST", "/v1/email/bind", body);
  wipeString(body);
  return response;
}

}  // namespace

// Each status matches only without a transport error. Any other answer is shown with the relay's
// error description.
std::string sendCodeFailureText(const HttpResponse& response) {
  if (answered(response, 404)) return "That email id is not in the mail store yet.";
  if (answered(response, 503)) return "The mail store has the address, but sending is not configured yet.";
  if (answered(response, 429)) return "Too many codes. Wait and try again.";
  return "Email store: " + describeRelayError(response);
}

std::string verifyCodeFailureText(const HttpResponse& response) {
  if (answered(response, 401)) return "That code does not match.";
  if (answered(response, 429)) return "Too many tries. Wait and try again.";
  return "Email store: " + describeRelayError(response);
}

EmailIdAnswer classifyEmailIdAnswer(const HttpResponse& response) {
  if (relaySucceeded(response)) return EmailIdAnswer::Accepted;
  if (!answered(response, 409)) return EmailIdAnswer::Failed;
  // A 409 whose error starts with "email_taken" means another account holds the id. Any other 409
  // is a refusal.
  return describeRelayError(response).starts_with("email_taken") ? EmailIdAnswer::Taken : EmailIdAnswer::Refused;
}

Core::EmailBindResult Core::bindEmail(const std::string& address) {
  requireUnlocked(*this);
  std::string normal = normalizeEmail(address);
  if (!isValidEmail(normal)) {
    wipeString(normal);
    throw std::runtime_error("Enter an email address");
  }
  try {
    // A non-empty verifierEd marks an account made with a board. Such accounts never get an e-mail
    // binding.
    if (!state_.identity.verifierEd.empty()) {
      throw std::runtime_error("This account uses a board, so it does not use an email code");
    }
    if (!isEmailId(state_.identity.emailId)) drawNewEmailId(*this);
    if (!config_.relay(RelayKind::Duz).enabled) throw std::runtime_error("no relay is configured");
    // The registration publishes the account, and with it names the id and earns the token: a
    // taken id is replaced there, and the binding asks the relay no second time.
    wipeString(publishedEmailToken_);
    registerOnRelay(*this, RelayKind::Duz);
    // exchange empties the member, so the token lives only in this local until it is wiped.
    std::string token = std::exchange(publishedEmailToken_, {});
    if (token.empty()) throw std::runtime_error("The relay did not accept the email id");
    // Sent through the mail tunnel, so the relay gets the signed id but not the address.
    const HttpResponse bound = postBinding(*this, token, normal);
    wipeString(token);
    wipeString(normal);
    if (!relaySucceeded(bound)) throw std::runtime_error("Email store: " + describeRelayError(bound));
  } catch (...) {
    wipeString(normal);
    throw;
  }
  // A newly bound address has matched no code yet. If sendEmailCode throws, the binding is already
  // saved.
  state_.identity.emailBound = true;
  state_.identity.emailVerified = false;
  save();
  sendEmailCode(state_.identity.emailId);
  return {"A code was sent. The relay does not have the address.", state_.identity.emailId};
}

// Returns the relay's token, or "" when there is no id, the id is refused, or posting fails. For
// example, two "taken" answers and then an accept draw two fresh ids and return the third answer's
// token.
std::string Core::registerEmailId(RelayKind kind) {
  if (state_.identity.emailId.empty()) return "";
  for (int attempt = 0; attempt < kEmailIdAttempts; ++attempt) {
    const HttpResponse response = postEmailRecord(*this, kind);
    switch (classifyEmailIdAnswer(response)) {
      case EmailIdAnswer::Accepted: {
        const auto json = nlohmann::json::parse(response.body, nullptr, false);
        return json.is_object() ? wire::textField(json, "token").value_or("") : "";
      }
      case EmailIdAnswer::Taken: drawNewEmailId(*this); break;
      // A refusal returns quietly, with no alert, unlike a failed request.
      case EmailIdAnswer::Refused: return "";
      case EmailIdAnswer::Failed:
        addAlert("warn", relayLabel(kind) + " email id: " + describeRelayError(response));
        save();
        return "";
    }
  }
  addAlert("warn", relayLabel(kind) + " email id was already taken");
  save();
  return "";
}

void Core::sendEmailCode(const std::string& emailId) {
  if (!isEmailId(emailId)) throw std::runtime_error("email id is invalid");
  // Goes through the mail tunnel, addressed by e-mail id only.
  const HttpResponse response = postToMailStore(*this, "/v1/email/send", {{"email_id", emailId}});
  if (!relaySucceeded(response)) throw std::runtime_error(sendCodeFailureText(response));
}

std::string Core::verifyEmailCode(const std::string& emailId, const std::string& code) {
  if (!isEmailId(emailId)) throw std::runtime_error("email id is invalid");
  // Only the length is checked here; the mail store judges the code itself.
  if (code.size() != 8) throw std::runtime_error("Enter the 8 digit code");
  const HttpResponse response = postToMailStore(*this, "/v1/email/verify", {{"code", code}, {"email_id", emailId}});
  if (!relaySucceeded(response)) throw std::runtime_error(verifyCodeFailureText(response));
  // On a computer without the account (the remote login check) nothing is kept.
  if (isUnlocked() && emailId == state_.identity.emailId) {
    state_.identity.emailVerified = true;
    save();
  }
  return "The email code matches. The halyx key still stays on the PC that created the account.";
}

// The e-mail id stays; only the bound and verified flags are cleared.
void Core::resetEmailBinding() {
  requireUnlocked(*this);
  state_.identity.emailBound = false;
  state_.identity.emailVerified = false;
  save();
}

}  // namespace halyx
