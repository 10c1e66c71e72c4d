// relay_key_list.cpp: writing and reading the signed tunnel key list.
#include "core/wire/relay_key_list.h"

#include <limits>

#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "core/crypto/sign.h"
#include "core/wire/json_fields.h"
#include "core/wire/signed_blob.h"

namespace halyx {
namespace {

std::optional<RelayTunnelKey> readKeyEntry(const nlohmann::json& entry) {
  const auto id = wire::int64Field(entry, "id");
  const auto pub = wire::textField(entry, "pub");
  const auto useUntil = wire::int64Field(entry, "use_until");
  if (!id || !pub || !useUntil) return std::nullopt;
  // Ids must fit a signed 32-bit value, so 2147483648 is refused.
  if (*id < std::numeric_limits<std::int32_t>::min() || *id > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  try {
    // A "pub" that is not base64 makes base64Decode throw CryptoError, which refuses the entry.
    return RelayTunnelKey{static_cast<std::int32_t>(*id), base64Decode(*pub), *useUntil};
  } catch (const CryptoError&) {
    return std::nullopt;
  }
}

}  // namespace

nlohmann::json makeRelayKeyAnswer(const RelayKeyList& list, ByteView signingSecret) {
  // The size is checked first because the signer view below reads bytes 32 to 63 of the secret
  // key.
  if (signingSecret.size() != kEd25519SecretKeySize) throw CryptoError("ed25519: bad private key");
  nlohmann::json keys = nlohmann::json::array();
  for (const RelayTunnelKey& key : list.keys) {
    keys.push_back({{"id", key.id}, {"pub", base64Encode(key.publicKey)}, {"use_until", key.useUntil}});
  }
  const nlohmann::json payload = {{"host", list.host}, {"keys", std::move(keys)}};
  // In the 64-byte Ed25519 secret key form, those last 32 bytes are the public key, which is sent
  // as "signer".
  const ByteView signer(signingSecret.data() + 32, kEd25519PublicKeySize);
  return {{"signer", base64Encode(signer)}, {"list", makeSignedBlob(kRelayKeysLabel, payload, signingSecret)}};
}

std::optional<RelayKeyList> readRelayKeyAnswer(const nlohmann::json& answer, ByteView signingKey) {
  if (!answer.is_object() || !answer.contains("list")) return std::nullopt;
  // The list is verified with the caller's key; the answer's "signer" member is not consulted.
  const auto payload = openSignedBlob(kRelayKeysLabel, answer.at("list"), signingKey);
  if (!payload) return std::nullopt;
  return readRelayKeyPayload(*payload);
}

std::optional<RelayKeyList> readRelayKeyPayload(const nlohmann::json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto host = wire::textField(payload, "host");
  const auto keys = payload.find("keys");
  if (!host || keys == payload.end() || !keys->is_array()) return std::nullopt;
  RelayKeyList list{std::move(*host), {}};
  // One malformed entry refuses the whole list, while an empty "keys" array gives a list with no
  // keys.
  for (const auto& entry : *keys) {
    auto key = readKeyEntry(entry);
    if (!key) return std::nullopt;
    list.keys.push_back(std::move(*key));
  }
  return list;
}

std::optional<RelayTunnelKey> chooseTunnelKey(const RelayKeyList& list) {
  const RelayTunnelKey* best = nullptr;
  for (const RelayTunnelKey& key : list.keys) {
    // Picks the key with the latest use_until and keeps the first of equal ones: for use_until
    // values 100, 300, 300, the first 300 wins. Times are never compared with the clock.
    if (best == nullptr || key.useUntil > best->useUntil) best = &key;
  }
  // An empty key list gives nothing.
  if (best == nullptr) return std::nullopt;
  return *best;
}

}  // namespace halyx
