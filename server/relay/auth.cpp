// auth.cpp: device authentication. A device asks for a single-use nonce, signs the challenge text
// (with the relay's public authority in it) with its device key, and, when its account has a
// verification board, adds the board's signature over the text's SHA-256; it gets a random bearer
// token bound to the device and its mailbox, stored only as a hash.
#include <string>

#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "core/crypto/hash.h"
#include "core/crypto/random.h"
#include "core/crypto/sign.h"
#include "core/wire/json_fields.h"
#include "server/common/api.h"
#include "server/relay/relay_api.h"
#include "server/relay/validation.h"

namespace halyx {
namespace {

constexpr std::int64_t kChallengeLifetimeMs = 2 * 60 * 1000;
constexpr std::size_t kMaxOpenChallenges = 100000;

std::string challengeText(const std::string& authority, const std::string& nonce) {
  return "HalyxDM:auth:v1\n" + authority + "\n" + nonce;
}

bool verifyBase64Signature(ByteView key, ByteView message, const std::string& signature) {
  try {
    return ed25519Verify(key, message, base64Decode(signature));
  } catch (const CryptoError&) {
    return false;
  }
}

const StoredDevice* findDevice(const StoredAccount& account, const std::string& id) {
  for (const StoredDevice& device : account.devices) {
    if (device.id == id) return &device;
  }
  return nullptr;
}

}  // namespace

TunnelAnswer RelayApi::postChallenge(const ApiRequest& request) {
  const auto body = parseJsonObject(request.body);
  const auto device = body ? wire::textField(*body, "device").value_or("") : std::string();
  if (!isLowerHexText(device, 32)) return errorAnswer(400, "invalid_device");
  if (!store_.mailboxOfDevice(device)) return errorAnswer(404, "unknown_device");
  const std::string nonce = randomHex(32);
  std::lock_guard lock(mutex_);
  std::erase_if(challenges_, [&request](const auto& entry) { return entry.second.expiresAt <= request.now; });
  if (challenges_.size() >= kMaxOpenChallenges) return errorAnswer(429, "busy");
  challenges_[nonce] = {device, request.now + kChallengeLifetimeMs};
  return jsonAnswer(200, {{"nonce", nonce}});
}

TunnelAnswer RelayApi::postToken(const ApiRequest& request) {
  const auto body = parseJsonObject(request.body);
  if (!body) return errorAnswer(400, "invalid_request");
  const auto text = [&body](const char* name) { return wire::textField(*body, name).value_or(""); };
  const std::string device = text("device");
  const std::string nonce = text("nonce");
  {
    // The nonce is used up by this attempt whatever its outcome.
    std::lock_guard lock(mutex_);
    const auto found = challenges_.find(nonce);
    if (found == challenges_.end()) return errorAnswer(401, "bad_challenge");
    const Challenge challenge = found->second;
    challenges_.erase(found);
    if (challenge.device != device || challenge.expiresAt <= request.now) return errorAnswer(401, "bad_challenge");
  }
  const auto mailbox = store_.mailboxOfDevice(device);
  const auto account = mailbox ? store_.account(*mailbox) : std::nullopt;
  const StoredDevice* listed = account ? findDevice(*account, device) : nullptr;
  if (listed == nullptr) return errorAnswer(404, "unknown_device");
  const std::string signedText = challengeText(policy_.authority, nonce);
  if (!verifyBase64Signature(listed->dsk, signedText, text("sig"))) return errorAnswer(401, "bad_signature");
  if (!account->verifierKey.empty() && !verifyBase64Signature(account->verifierKey, sha256(signedText), text("vsig"))) {
    return errorAnswer(401, "bad_verifier_signature");
  }
  const std::string token = randomHex(32);
  store_.addToken(sha256(token), {device, *mailbox, request.now + policy_.tokenLifetimeMs}, request.now);
  return jsonAnswer(200, {{"token", token}, {"expires_in", policy_.tokenLifetimeMs / 1000}});
}

}  // namespace halyx
