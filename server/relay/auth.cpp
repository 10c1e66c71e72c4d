// auth.cpp: device authentication. A device asks for a single-use nonce, signs the challenge text
// (with the relay's public authority in it) with its device key, and, when its account has a
// verification board, adds the board's signature over the text's SHA-256; it gets a random bearer
// token bound to the device and its mailbox, stored only as a hash. A device logs in to the
// account that owns its key; its first login claims the key for the account it logs in to.
#include <algorithm>
#include <string>
#include <variant>

#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "core/crypto/hash.h"
#include "core/crypto/random.h"
#include "core/crypto/sign.h"
#include "core/wire/json_fields.h"
#include "server/common/api.h"
#include "server/common/signed_text.h"
#include "server/relay/relay_api.h"
#include "server/relay/validation.h"

namespace halyx {
namespace {

constexpr std::int64_t kChallengeLifetimeMs = 2 * 60 * 1000;
constexpr std::size_t kMaxOpenChallenges = 100000;

std::string challengeText(const std::string& authority, const std::string& nonce) {
  return "HalyxDM:auth:v1\n" + authority + "\n" + nonce;
}

const StoredDevice* findDevice(const StoredAccount& account, const std::string& id) {
  for (const StoredDevice& device : account.devices) {
    if (device.id == id) return &device;
  }
  return nullptr;
}

// The account a device logs in to, or the refusal: the owner of its key once it has one (a
// request naming another account is refused); before that, the account the request names, which
// must list it, or else the one account that lists it. A key that several accounts list is never
// bound to one of them that the device did not name.
std::variant<std::string, TunnelAnswer> loginAccount(Store& store, const std::string& device,
                                                     const std::string& named) {
  if (auto owner = store.deviceOwner(device)) {
    if (!named.empty() && named != *owner) return errorAnswer(409, "device_taken");
    return std::move(*owner);
  }
  const std::vector<std::string> listing = store.mailboxesListingDevice(device);
  if (listing.empty()) return errorAnswer(404, "unknown_device");
  if (!named.empty()) {
    if (std::find(listing.begin(), listing.end(), named) == listing.end()) return errorAnswer(404, "unknown_device");
    return named;
  }
  if (listing.size() > 1) return errorAnswer(409, "device_ambiguous");
  return listing.front();
}

}  // namespace

TunnelAnswer RelayApi::postChallenge(const ApiRequest& request) {
  const auto body = parseJsonObject(request.body);
  const auto device = body ? wire::textField(*body, "device").value_or("") : std::string();
  if (!isLowerHexText(device, 32)) return errorAnswer(400, "invalid_device");
  std::string named;  // the account the device logs in to, when it names one
  if (body->contains("mailbox")) {
    const auto mailbox = wire::textField(*body, "mailbox");
    if (!mailbox || !isLowerHexText(*mailbox, 32)) return errorAnswer(400, "invalid_mailbox");
    named = *mailbox;
  }
  auto account = loginAccount(store_, device, named);
  if (auto* refusal = std::get_if<TunnelAnswer>(&account)) return std::move(*refusal);
  const std::string nonce = randomHex(32);
  std::lock_guard lock(mutex_);
  std::erase_if(challenges_, [&request](const auto& entry) { return entry.second.expiresAt <= request.now; });
  if (challenges_.size() >= kMaxOpenChallenges) return errorAnswer(429, "busy");
  challenges_[nonce] = {device, std::move(std::get<std::string>(account)), request.now + kChallengeLifetimeMs};
  return jsonAnswer(200, {{"nonce", nonce}});
}

TunnelAnswer RelayApi::postToken(const ApiRequest& request) {
  const auto body = parseJsonObject(request.body);
  if (!body) return errorAnswer(400, "invalid_request");
  const auto text = [&body](const char* name) { return wire::textField(*body, name).value_or(""); };
  const std::string device = text("device");
  const std::string nonce = text("nonce");
  Challenge challenge;
  {
    // The nonce is used up by this attempt whatever its outcome.
    std::lock_guard lock(mutex_);
    const auto found = challenges_.find(nonce);
    if (found == challenges_.end()) return errorAnswer(401, "bad_challenge");
    challenge = found->second;
    challenges_.erase(found);
    if (challenge.device != device || challenge.expiresAt <= request.now) return errorAnswer(401, "bad_challenge");
  }
  // The account chosen for the challenge, checked again: the key may have found its owner since.
  auto chosen = loginAccount(store_, device, challenge.mailbox);
  if (auto* refusal = std::get_if<TunnelAnswer>(&chosen)) return std::move(*refusal);
  const std::string mailbox = std::get<std::string>(chosen);
  const auto account = store_.account(mailbox);
  const StoredDevice* listed = account ? findDevice(*account, device) : nullptr;
  if (listed == nullptr) return errorAnswer(404, "unknown_device");
  const std::string signedText = challengeText(policy_.authority, nonce);
  if (!verifyBase64Signature(listed->dsk, signedText, text("sig"))) return errorAnswer(401, "bad_signature");
  if (!account->verifierKey.empty() && !verifyBase64Signature(account->verifierKey, sha256(signedText), text("vsig"))) {
    return errorAnswer(401, "bad_verifier_signature");
  }
  if (!store_.claimDevice(device, mailbox)) return errorAnswer(409, "device_taken");
  const std::string token = randomHex(32);
  store_.addToken(sha256(token), {device, mailbox, request.now + policy_.tokenLifetimeMs}, request.now);
  return jsonAnswer(200, {{"token", token}, {"expires_in", policy_.tokenLifetimeMs / 1000}});
}

}  // namespace halyx
