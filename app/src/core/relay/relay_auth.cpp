// relay_auth.cpp: the challenge, the signatures and the token cache.
#include "core/relay/relay_auth.h"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/crypto/encoding.h"
#include "core/crypto/hash.h"
#include "core/crypto/sign.h"
#include "core/http/url.h"
#include "core/relay/publish_account.h"
#include "core/relay/relay_call.h"
#include "core/relay/relay_error.h"
#include "core/state/alerts.h"
#include "core/vault/secret_json.h"
#include "core/wire/json_fields.h"

namespace halyx {
namespace {

// Bounds a stated lifetime so that converting it to milliseconds cannot overflow.
constexpr std::int64_t kMaxLifetimeSeconds = 1000000000;

// Names the account too: a device key that several accounts list logs in to the one named.
nlohmann::json challengeRequest(const Identity& id) { return {{"device", id.deviceId}, {"mailbox", id.mailbox}}; }

// Both the challenge step and the token step end here on a refusal, so the message is the relay
// label plus what describeRelayError makes of the transport error or the body's "error" text.
void throwRefusal(const std::string& label, const HttpResponse& response) {
  throw std::runtime_error(label + " auth: " + describeRelayError(response));
}

// Parsing runs with exceptions off, so a body that is not JSON does not throw here. It ends, like
// an absent or empty nonce, in the no-challenge error.
std::string nonceOf(const HttpResponse& response, const std::string& label) {
  const auto nonce = wire::textField(nlohmann::json::parse(response.body, nullptr, false), "nonce");
  if (!nonce || nonce->empty()) throw std::runtime_error(label + " auth: the relay sent no challenge");
  return *nonce;
}

// The device key signs the text built from the relay's authority and the nonce, so the signature
// is tied to this relay as well as to this challenge.
nlohmann::json tokenRequest(Core& core, const std::string& authority, const std::string& nonce) {
  const Identity& id = core.state().identity;
  const std::string text = authChallengeText(authority, nonce);
  nlohmann::json body = {{"device", id.deviceId}, {"nonce", nonce}, {"sig", base64Encode(ed25519Sign(id.dskPriv, text))}};
  // Only an identity with a verifier key adds "vsig", which the verification device makes over the
  // SHA-256 digest of the same text.
  if (!id.verifierEd.empty()) body["vsig"] = base64Encode(core.signWithVerificationDevice(sha256(text)));
  return body;
}

// Keeps the token from the relay's answer in the cache.
void storeToken(RelayToken& cached, const HttpResponse& response, const std::string& label) {
  // The parsed answer is wiped as soon as both fields are read, and `token` is wiped on every
  // exit, so the text survives only in the cache's SecretBytes.
  nlohmann::json answer = nlohmann::json::parse(response.body, nullptr, false);
  auto token = wire::textField(answer, "token");
  const auto expiresIn = wire::int64Field(answer, "expires_in");
  wipeJson(answer);
  if (!token || token->empty() || !expiresIn) {
    if (token) wipeString(*token);
    throw std::runtime_error(label + " auth: the relay sent no token");
  }
  // The clamp to one billion seconds keeps lifetime * 1000 inside int64. For example, expires_in
  // 3600 gives now + 3,600,000 - 60,000 ms, so the token is reused for 59 minutes. A negative or
  // tiny lifetime gives a time already past, so the token serves this call only.
  const std::int64_t lifetime = std::clamp(*expiresIn, -kMaxLifetimeSeconds, kMaxLifetimeSeconds);
  forgetToken(cached);
  cached.value.assign(token->begin(), token->end());
  cached.expiresAt = nowMillis() + lifetime * 1000 - kTokenMarginMs;
  wipeString(*token);
}

}  // namespace

std::string authChallengeText(const std::string& authority, const std::string& nonce) {
  return "HalyxDM:auth:v1\n" + authority + "\n" + nonce;
}

std::string authToken(Core& core, RelayKind kind) {
  if (!core.isUnlocked()) throw std::runtime_error("halyx is locked");
  // The slot is chosen by relay kind, and a token is reused only while it is non-empty and the
  // clock is strictly before expiresAt.
  RelayToken& cached = core.relays().tokens[static_cast<std::size_t>(kind)];
  if (!cached.value.empty() && nowMillis() < cached.expiresAt) return std::string(cached.value.begin(), cached.value.end());
  const std::string label = relayLabel(kind);
  const nlohmann::json challenge = challengeRequest(core.state().identity);
  HttpResponse answer = anonymousRelayCall(core, kind, "POST", "/v1/auth/challenge", challenge);
  // Only a real 404 with no transport error publishes the account. The challenge is then asked
  // once more, and that second answer is final.
  if (answer.error.empty() && answer.status == 404) {
    publishAccount(core, kind);
    answer = anonymousRelayCall(core, kind, "POST", "/v1/auth/challenge", challenge);
  }
  if (!relaySucceeded(answer)) throwRefusal(label, answer);
  const std::string nonce = nonceOf(answer, label);
  // The authority comes from the configured endpoint URL, never from the relay's answer.
  const std::string authority = urlAuthority(core.relayEndpoint(kind).url);
  answer = anonymousRelayCall(core, kind, "POST", "/v1/auth/token", tokenRequest(core, authority, nonce));
  if (!relaySucceeded(answer)) throwRefusal(label, answer);
  storeToken(cached, answer, label);
  // The token is copied out before the response body is wiped, so the caller gets its own string.
  std::string token(cached.value.begin(), cached.value.end());
  wipeString(answer.body);
  return token;
}

}  // namespace halyx
