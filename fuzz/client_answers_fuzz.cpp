// client_answers_fuzz.cpp: the client's readers of relay and mail store answers on arbitrary
// input. The first byte picks the reader: 0 a key list answer as it arrives; 1 a key list payload
// that the harness signs with the pinned key, so the list's own rules are reached; 2 the inner
// answer of a tunnel exchange, sealed by the harness so that it authenticates; 3 a failure body
// and a sign-up puzzle; 4 a PIN challenge and a PIN proof's answer. Refusals must be runtime errors with a text; anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "core/account/pin_challenge.h"
#include "core/crypto/aead.h"
#include "core/crypto/encoding.h"
#include "core/crypto/init.h"
#include "core/crypto/kdf.h"
#include "core/crypto/sign.h"
#include "core/relay/publish_account.h"
#include "core/relay/relay_error.h"
#include "core/relay/relay_keys.h"
#include "core/wire/signed_blob.h"
#include "core/wire/tunnel.h"

namespace {

using halyx::Bytes;

const halyx::Ed25519KeyPair& signingKey() {
  static const halyx::Ed25519KeyPair key = halyx::ed25519FromSeed(Bytes(32, 0x07));
  return key;
}

halyx::RelayEndpoint endpoint(const std::string& url, bool pinned) {
  halyx::RelayEndpoint result;
  result.url = url;
  if (pinned) result.signingKey = halyx::base64Encode(signingKey().publicKey);
  return result;
}

void mustNotFail(const std::string& text) {
  if (text.empty()) std::abort();
}

void readKeyAnswer(const std::string& body) {
  for (const auto& relay : {endpoint("https://127.0.0.2:8443", true), endpoint("https://127.0.0.1:8443", false)}) {
    try {
      const halyx::TrustedTunnelKey trusted = halyx::readRelayKeyAnswerFor(body, relay, "Skyhold");
      if (trusted.key.publicKey.size() != 32 || trusted.signer.size() != 32) std::abort();
    } catch (const std::runtime_error& error) {
      mustNotFail(error.what());
    }
  }
  try {
    if (halyx::readMailKeyAnswerFor(body, endpoint("https://127.0.0.3:8443", true)).publicKey.size() != 32) {
      std::abort();
    }
  } catch (const std::runtime_error& error) {
    mustNotFail(error.what());
  }
}

void readSignedPayload(const std::string& payloadText) {
  const nlohmann::json payload = nlohmann::json::parse(payloadText, nullptr, false);
  if (payload.is_discarded()) return;
  const nlohmann::json answer = {{"list", halyx::makeSignedBlob(halyx::kRelayKeysLabel, payload, signingKey().secretKey)}};
  readKeyAnswer(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Seals `plaintext` the way a relay seals its answer, under a fixed request.
void openSealedAnswer(const std::string& plaintext) {
  const Bytes enc(32, 1);
  const Bytes exported(32, 2);
  const Bytes salt(32, 3);
  const Bytes fullSalt = halyx::concatBytes({enc, salt});
  const auto key = halyx::hkdfSha256(fullSalt, exported, "key", 32);
  const auto nonce = halyx::hkdfSha256(fullSalt, exported, "nonce", 12);
  Bytes body = salt;
  const Bytes sealed = halyx::aesGcmSeal(key, nonce, plaintext, {});
  body.insert(body.end(), sealed.begin(), sealed.end());
  const auto opened = halyx::openTunnelAnswer(enc, exported, body);
  if (opened.answer.has_value() != (opened.failure == halyx::TunnelAnswerFailure::None)) std::abort();
  if (opened.failure == halyx::TunnelAnswerFailure::Authentication) std::abort();
  if (opened.answer && opened.answer->body.size() > plaintext.size()) std::abort();
}

void readFailureAndPuzzle(const std::string& body) {
  for (const long status : {0L, 200L, 404L, 409L, 428L}) {
    if (halyx::describeRelayError({status, body, "", ""}).empty()) std::abort();
  }
  try {
    const halyx::SignupPuzzle puzzle = halyx::readSignupPuzzle(body, "Skyhold");
    if (!halyx::isValidPuzzleSeed(puzzle.seed) || puzzle.bits < 0) std::abort();
  } catch (const std::runtime_error& error) {
    mustNotFail(error.what());
  }
}

void readPinAnswers(const std::string& body) {
  try {
    const halyx::PinChallenge challenge = halyx::readPinChallenge(body, "Skyhold");
    if (challenge.nonce.empty() || challenge.salt.size() != 16) std::abort();
  } catch (const std::runtime_error& error) {
    mustNotFail(error.what());
  }
  (void)halyx::readPinEmailId(body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = (halyx::initCrypto(), true);
  (void)started;
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      readKeyAnswer(rest);
      break;
    case 1:
      readSignedPayload(rest);
      break;
    case 2:
      openSealedAnswer(rest);
      break;
    case 3:
      readFailureAndPuzzle(rest);
      break;
    default:
      readPinAnswers(rest);
      break;
  }
  return 0;
}
