// pin_check_relay.cpp: proving knowledge of an account's PIN (and possession of its board) to the
// relay from a computer that has no halyx file for it. Nothing is kept: the result is a text.
#include <stdexcept>

#include "core/account/account_setup.h"
#include "core/account/pin_challenge.h"
#include "core/core.h"
#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "core/crypto/hash.h"
#include "core/relay/relay_call.h"
#include "core/relay/relay_error.h"
#include "core/wire/json_fields.h"
#include "core/wire/pin_records.h"

namespace halyx {
namespace {

// The relay this check goes to: the first enabled one.
RelayKind pinCheckRelay(const AppConfig& config) {
  for (const RelayKind kind : kRelayKinds) {
    if (config.relay(kind).enabled) return kind;
  }
  throw std::runtime_error("no relay is configured");
}

// Turns the statuses both steps share into their texts; returns on success.
void throwUnlessSucceeded(const HttpResponse& response, const std::string& label) {
  if (response.error.empty() && response.status == 429) throw std::runtime_error("Too many tries. Wait and try again.");
  if (!relaySucceeded(response)) throw std::runtime_error(label + " PIN check: " + describeRelayError(response));
}

// What the check adds about the e-mail code: an account with an e-mail id gets a code sent to
// its inbox (a failure to send is told, not thrown: the PIN did match); without one, what this
// PC can and cannot do.
std::string emailCodeNote(Core& core, const std::string& emailId) {
  if (!wire::isLowerHex(emailId, 32)) {
    return " The halyx key stays on the PC that created the account, so this PC cannot open old messages.";
  }
  try {
    core.sendEmailCode(emailId);
    return " A code was sent to the email for this username. The code does not open old messages.";
  } catch (const std::exception& error) {
    return std::string(" ") + error.what();
  }
}

}  // namespace

PinCheckResult Core::checkPinOnRelay(const std::string& username, const SecretBytes& pin) {
  checkNewAccountInput(username, pin);
  const RelayKind kind = pinCheckRelay(config_);
  const std::string label = relayLabel(kind);
  const HttpResponse asked =
      anonymousRelayCall(*this, kind, "POST", "/v1/pin/challenge", nlohmann::json{{"user", username}});
  if (asked.error.empty() && asked.status == 404) {
    throw std::runtime_error(
        "That username has no PIN check on the relay yet. It was created before this check existed.");
  }
  throwUnlessSucceeded(asked, label);
  const PinChallenge challenge = readPinChallenge(asked.body, label);
  const std::string message = pinProofMessage(username, challenge.nonce);
  const SecretBytes check = pinCheckValue(pin, challenge.salt);
  nlohmann::json proof = {{"user", username}, {"nonce", challenge.nonce},
                          {"proof", base64Encode(hmacSha256(check, message))}};
  if (challenge.board) proof["vsig"] = base64Encode(signWithVerificationDevice(sha256(message)));
  const HttpResponse proved = anonymousRelayCall(*this, kind, "POST", "/v1/pin/prove", proof);
  if (proved.error.empty() && proved.status == 401) {
    throw std::runtime_error(challenge.board ? "The PIN or the board did not match." : "That PIN does not match.");
  }
  throwUnlessSucceeded(proved, label);
  PinCheckResult result;
  result.emailId = readPinEmailId(proved.body);
  result.text = "The PIN matches @" + username + " on the relay" +
                (challenge.board ? ", and the board signed it." : ".");
  result.text += emailCodeNote(*this, result.emailId);
  return result;
}

}  // namespace halyx
