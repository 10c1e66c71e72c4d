// pin_checks.cpp: the PIN check an account stores next to its username, the board record it
// stores next to its mailbox, and the challenge and proof by which anyone who knows the PIN (and
// holds the board) shows it from any computer, answered with the account's e-mail id. A record is
// accepted only from a device of the account it names, signed with that device's key; wrong
// proofs are limited per username so the relay cannot be used to guess PINs.
#include <string>

#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "core/crypto/hash.h"
#include "core/crypto/random.h"
#include "core/crypto/sign.h"
#include "core/wire/json_fields.h"
#include "core/wire/pin_records.h"
#include "server/common/api.h"
#include "server/common/signed_text.h"
#include "server/relay/relay_api.h"
#include "server/relay/validation.h"

namespace halyx {
namespace {

constexpr std::int64_t kPinChallengeLifetimeMs = 2 * 60 * 1000;
constexpr std::size_t kMaxOpenPinChallenges = 100000;
constexpr std::size_t kPinSaltSize = 16;
constexpr std::size_t kPinCheckSize = 32;
constexpr std::size_t kChipIdSize = 16;

bool isChipText(std::string_view text) {
  return text.size() == kChipIdSize && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
         });
}

bool hasBase64Size(const nlohmann::json& body, const char* name, std::size_t size) {
  return wire::keyField(body, name, size).has_value();
}

std::optional<Bytes> decodedOrNothing(const std::string& text) {
  try {
    return base64Decode(text);
  } catch (const CryptoError&) {
    return std::nullopt;
  }
}

// The signing key of `device` when the caller's account lists it; the body must name the caller's
// own mailbox. Nothing means the record is not the caller's to store.
std::optional<Bytes> signerOf(Store& store, const StoredToken& caller, const std::string& mailbox,
                              const std::string& device, std::optional<StoredAccount>& account) {
  if (mailbox != caller.mailbox) return std::nullopt;
  account = store.account(mailbox);
  if (!account) return std::nullopt;
  for (const StoredDevice& listed : account->devices) {
    if (listed.id == device) return listed.dsk;
  }
  return std::nullopt;
}

}  // namespace

TunnelAnswer RelayApi::postPinCheck(const ApiRequest& request) {
  const auto body = parseJsonObject(request.body);
  if (!body) return errorAnswer(400, "invalid_pin_check");
  const auto text = [&body](const char* name) { return wire::textField(*body, name).value_or(""); };
  const std::string mailbox = text("mailbox");
  const std::string user = text("user");
  const std::string salt = text("salt");
  const std::string check = text("verifier");
  const std::string device = text("device");
  if (!isLowerHexText(mailbox, 32) || !isUsernameText(user) || !isLowerHexText(device, 32) ||
      !hasBase64Size(*body, "salt", kPinSaltSize) || !hasBase64Size(*body, "verifier", kPinCheckSize)) {
    return errorAnswer(400, "invalid_pin_check");
  }
  std::optional<StoredAccount> account;
  const auto signer = signerOf(store_, *request.caller, mailbox, device, account);
  if (!signer || account->user != user) return errorAnswer(403, "forbidden");
  if (!verifyBase64Signature(*signer, pinRecordText(mailbox, user, salt, check), text("sig"))) {
    return errorAnswer(403, "bad_signature");
  }
  const nlohmann::json record = {{"user", user}, {"salt", salt}, {"verifier", check}};
  std::lock_guard lock(mutex_);
  const auto stored = store_.accountRecord(mailbox, "pin");
  if (stored && *stored == record.dump()) return errorAnswer(409, "already_stored");
  store_.putAccountRecord(mailbox, "pin", record.dump());
  return jsonAnswer(200, nlohmann::json::object());
}

TunnelAnswer RelayApi::postVerifier(const ApiRequest& request) {
  const auto body = parseJsonObject(request.body);
  if (!body) return errorAnswer(400, "invalid_verifier");
  const auto text = [&body](const char* name) { return wire::textField(*body, name).value_or(""); };
  const std::string mailbox = text("mailbox");
  const std::string device = text("device");
  const auto ed = wire::keyField(*body, "ed", kEd25519PublicKeySize);
  if (!isLowerHexText(mailbox, 32) || !isLowerHexText(device, 32) || !isLowerHexText(text("id2"), 32) ||
      !isLowerHexText(text("id3"), 32) || !isChipText(text("chip")) || !ed || !hasBase64Size(*body, "x", 32)) {
    return errorAnswer(400, "invalid_verifier");
  }
  std::optional<StoredAccount> account;
  const auto signer = signerOf(store_, *request.caller, mailbox, device, account);
  if (!signer) return errorAnswer(403, "forbidden");
  const std::string signedText =
      verifierRecordText(mailbox, text("id2"), text("id3"), text("chip"), text("ed"), text("x"));
  if (!verifyBase64Signature(*signer, signedText, text("sig"))) return errorAnswer(403, "bad_signature");
  const nlohmann::json record = {
      {"id2", text("id2")}, {"id3", text("id3")}, {"chip", text("chip")}, {"ed", text("ed")}, {"x", text("x")}};
  std::lock_guard lock(mutex_);
  const auto stored = store_.accountRecord(mailbox, "verifier");
  if (stored && *stored == record.dump()) return errorAnswer(409, "already_stored");
  store_.putAccountRecord(mailbox, "verifier", record.dump());
  store_.setVerifierKey(mailbox, *ed);
  return jsonAnswer(200, nlohmann::json::object());
}

TunnelAnswer RelayApi::postPinChallenge(const ApiRequest& request) {
  const auto body = parseJsonObject(request.body);
  const std::string user = body ? wire::textField(*body, "user").value_or("") : std::string();
  if (!isUsernameText(user)) return errorAnswer(400, "invalid_username");
  const auto mailbox = store_.mailboxOfUser(user);
  const auto stored = mailbox ? store_.accountRecord(*mailbox, "pin") : std::nullopt;
  const auto record = stored ? parseJsonObject(*stored) : std::nullopt;
  if (!record) return errorAnswer(404, "no_pin_check");
  const auto account = store_.account(*mailbox);
  const std::string nonce = randomHex(32);
  std::lock_guard lock(mutex_);
  if (!pinTriesLeft(user, request.now)) return errorAnswer(429, "too_many_tries");
  std::erase_if(pinChallenges_, [&request](const auto& entry) { return entry.second.expiresAt <= request.now; });
  if (pinChallenges_.size() >= kMaxOpenPinChallenges) return errorAnswer(429, "busy");
  pinChallenges_[nonce] = {user, request.now + kPinChallengeLifetimeMs};
  return jsonAnswer(200, {{"nonce", nonce},
                          {"salt", wire::textField(*record, "salt").value_or("")},
                          {"board", account && !account->verifierKey.empty()}});
}

TunnelAnswer RelayApi::postPinProof(const ApiRequest& request) {
  const auto body = parseJsonObject(request.body);
  if (!body) return errorAnswer(400, "invalid_request");
  const auto text = [&body](const char* name) { return wire::textField(*body, name).value_or(""); };
  const std::string user = text("user");
  const std::string nonce = text("nonce");
  {
    // The nonce is used up by this attempt whatever its outcome.
    std::lock_guard lock(mutex_);
    if (!pinTriesLeft(user, request.now)) return errorAnswer(429, "too_many_tries");
    const auto found = pinChallenges_.find(nonce);
    if (found == pinChallenges_.end()) return errorAnswer(401, "bad_challenge");
    const PinChallenge challenge = found->second;
    pinChallenges_.erase(found);
    if (challenge.user != user || challenge.expiresAt <= request.now) return errorAnswer(401, "bad_challenge");
  }
  const auto mailbox = store_.mailboxOfUser(user);
  const auto stored = mailbox ? store_.accountRecord(*mailbox, "pin") : std::nullopt;
  const auto record = stored ? parseJsonObject(*stored) : std::nullopt;
  const auto check = record ? wire::keyField(*record, "verifier", kPinCheckSize) : std::nullopt;
  const auto account = mailbox ? store_.account(*mailbox) : std::nullopt;
  if (!check || !account) return errorAnswer(404, "no_pin_check");
  const std::string message = pinProofMessage(user, nonce);
  const auto proof = decodedOrNothing(text("proof"));
  bool matches = proof && constantTimeEqual(hmacSha256(*check, message), *proof);
  if (!account->verifierKey.empty()) {
    matches = verifyBase64Signature(account->verifierKey, sha256(message), text("vsig")) && matches;
  }
  if (!matches) {
    store_.countWrongPin(user, request.now, policy_.pinTryWindowMs);
    return errorAnswer(401, "pin_mismatch");
  }
  // Whoever proved the PIN may have a code sent to the account's address, so a computer without
  // the account can take the second check; the id alone tells nothing of the address.
  const auto emailId = store_.emailIdOf(*mailbox);
  if (!emailId) return jsonAnswer(200, nlohmann::json::object());
  return jsonAnswer(200, {{"email_id", *emailId}});
}

// Whether `user` may still try a proof: fewer wrong proofs than allowed in the running window.
bool RelayApi::pinTriesLeft(const std::string& user, std::int64_t now) {
  const auto tries = store_.pinTries(user, now);
  return !tries || tries->wrong < policy_.pinTries;
}

}  // namespace halyx
