// relay_keys.cpp: fetching, verifying and caching the relays' and the mail store's tunnel keys.
#include "core/relay/relay_keys.h"

#include <stdexcept>
#include <utility>

#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "core/crypto/sign.h"
#include "core/http/url.h"
#include "core/relay/relay_error.h"
#include "core/relay/relay_http.h"
#include "core/state/alerts.h"
#include "core/wire/json_fields.h"
#include "core/wire/signed_blob.h"

namespace halyx {
namespace {

// This is the size of an X25519 public key. A chosen tunnel key of any other length is refused.
constexpr std::size_t kTunnelKeySize = 32;

// A key counts as fresh only while more than the 60-second margin remains before useUntil. For
// example, useUntil = now + 30,000 is already stale and gets fetched again.
bool isFresh(const RelayTunnelKey& key) {
  return !key.publicKey.empty() && nowMillis() + kTunnelKeyMarginMs < key.useUntil;
}

// Clearing the public key is what makes isFresh fail, so a forced refresh always fetches.
void dropKey(RelayTunnelKey& key) {
  key.id = 0;
  key.publicKey.clear();
}

// A 32-byte key from base64 text; nothing for bad base64 or another size.
std::optional<Bytes> signingKeyFrom(const std::string& text) {
  // Catching CryptoError turns bad base64 into nullopt, like a wrong size, so callers give a
  // single "must be 32 bytes" message for both.
  try {
    Bytes key = base64Decode(text);
    if (key.size() != kEd25519PublicKeySize) return std::nullopt;
    return key;
  } catch (const CryptoError&) {
    return std::nullopt;
  }
}

// Parsing runs with exceptions off, so a malformed body becomes a discarded value, which
// verifiedPayload's is_object check then rejects.
nlohmann::json parseAnswer(const std::string& body) { return nlohmann::json::parse(body, nullptr, false); }

// The signed list's payload, or nothing when the answer has no list that verifies with `key`.
std::optional<nlohmann::json> verifiedPayload(const nlohmann::json& answer, ByteView key) {
  if (!answer.is_object() || !answer.contains("list")) return std::nullopt;
  return openSignedBlob(kRelayKeysLabel, answer.at("list"), key);
}

// A pinned key from the endpoint always wins. Only a loopback endpoint without a pin takes the
// answer's own "signer"; a remote endpoint without one throws before anything is verified.
Bytes relaySigningKey(const RelayEndpoint& endpoint, const nlohmann::json& answer, const std::string& label) {
  std::string text = endpoint.signingKey;
  if (text.empty()) {
    if (!isLoopbackUrl(endpoint.url)) {
      throw std::runtime_error(label +
                               ": pin the relay signing key in HALYX_DUZ_RELAY_SIGNING_KEY (from the relay log, "
                               "not from the network)");
    }
    // A missing "signer" becomes an empty text, which fails the size check below.
    text = wire::textField(answer, "signer").value_or("");
  }
  auto key = signingKeyFrom(text);
  if (!key) throw std::runtime_error("relay signing key must be 32 bytes");
  return std::move(*key);
}

}  // namespace

// The steps run in order: signer, signature, payload shape, host, choice of key, key size. Each
// throws its own message prefixed by the label, and nothing is cached here.
TrustedTunnelKey readRelayKeyAnswerFor(const std::string& body, const RelayEndpoint& endpoint,
                                       const std::string& label) {
  const nlohmann::json answer = parseAnswer(body);
  Bytes signer = relaySigningKey(endpoint, answer, label);
  const auto payload = verifiedPayload(answer, signer);
  if (!payload) throw std::runtime_error(label + ": relay key list signature invalid");
  const auto list = readRelayKeyPayload(*payload);
  if (!list) throw std::runtime_error(label + ": relay key list is malformed");
  const std::string expected = urlAuthority(endpoint.url);
  // Checking the list's host against the configured URL's authority means a list signed by the
  // same key for another host is refused.
  if (list->host != expected) {
    throw std::runtime_error(label + ": relay key list is for " + list->host + ", not " + expected);
  }
  const auto chosen = chooseTunnelKey(*list);
  if (!chosen) throw std::runtime_error(label + ": relay published no tunnel keys");
  if (chosen->publicKey.size() != kTunnelKeySize) throw std::runtime_error(label + ": tunnel key is not 32 bytes");
  return {*chosen, std::move(signer)};
}

// Unlike the relay path, there is no loopback exception, so an unpinned mail store always throws.
RelayTunnelKey readMailKeyAnswerFor(const std::string& body, const RelayEndpoint& endpoint) {
  if (endpoint.signingKey.empty()) {
    throw std::runtime_error(
        "pin the mail signing key in HALYX_MAIL_SIGNING_KEY (from the mail store log, not from the network)");
  }
  const auto signer = signingKeyFrom(endpoint.signingKey);
  if (!signer) throw std::runtime_error("mail signing key must be 32 bytes");
  const auto payload = verifiedPayload(parseAnswer(body), *signer);
  if (!payload) throw std::runtime_error("email store key list signature invalid");
  const auto list = readRelayKeyPayload(*payload);
  if (!list) throw std::runtime_error("email store key list is malformed");
  if (list->host != urlAuthority(endpoint.url)) throw std::runtime_error("email store key list is for a different host");
  const auto chosen = chooseTunnelKey(*list);
  if (!chosen) throw std::runtime_error("email store published no tunnel keys");
  if (chosen->publicKey.size() != kTunnelKeySize) throw std::runtime_error("email store tunnel key is not 32 bytes");
  return *chosen;
}

RelayTunnelKey getRelayTunnelKey(Core& core, RelayKind kind, bool forceRefresh) {
  const auto index = static_cast<std::size_t>(kind);
  RelayTunnelKey& cached = core.relays().tunnelKeys[index];
  if (forceRefresh) dropKey(cached);
  if (isFresh(cached)) return cached;
  const std::string label = relayLabel(kind);
  // The key is fetched by a plain relayHttp exchange outside the tunnel, since sealing a tunnel
  // call needs this key first.
  const HttpResponse response = relayHttp(core, kind, "GET", "/v1/relay-key", "", "");
  if (!relaySucceeded(response)) throw std::runtime_error(label + " relay key: " + describeRelayError(response));
  TrustedTunnelKey trusted = readRelayKeyAnswerFor(response.body, core.relayEndpoint(kind), label);
  // The cache is written only after every check passed. A throw leaves the old or dropped entry in
  // place.
  cached = std::move(trusted.key);
  // The status records the verifying key on every fetch, including a loopback relay's self-named
  // key.
  core.relays().statuses[index].signerKey = base64Encode(trusted.signer);
  return cached;
}

RelayTunnelKey getMailTunnelKey(Core& core, bool forceRefresh) {
  RelayTunnelKey& cached = core.relays().mailTunnelKey;
  if (forceRefresh) dropKey(cached);
  // This check comes after the drop, so a forced refresh on an unconfigured store still empties
  // the cache before it throws.
  if (core.mailEndpoint().url.empty()) throw std::runtime_error("email store is not configured");
  if (isFresh(cached)) return cached;
  const HttpResponse response = mailHttp(core, "GET", "/v1/relay-key", "", "");
  if (!relaySucceeded(response)) throw std::runtime_error("email store key: " + describeRelayError(response));
  cached = readMailKeyAnswerFor(response.body, core.mailEndpoint());
  return cached;
}

}  // namespace halyx
