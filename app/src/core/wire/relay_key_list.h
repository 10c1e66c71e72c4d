// relay_key_list.h: the signed list of tunnel keys a relay or mail store publishes at
// GET /v1/relay-key, and the client's reading of it: the signature under the pinned signing key,
// the authority it is for, and the key to seal to.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/secret.h"

namespace halyx {

inline constexpr std::string_view kRelayKeysLabel = "HalyxDM:relay_keys:v1\n";

// One published tunnel key.
struct RelayTunnelKey {
  std::int32_t id = 0;
  Bytes publicKey;  // 32-byte X25519 public key
  std::int64_t useUntil = 0;  // milliseconds since the Unix epoch
};

struct RelayKeyList {
  std::string host;  // the authority the list is for: host, with ":port" when the URL names one
  std::vector<RelayTunnelKey> keys;
};

// The answer of GET /v1/relay-key: { "list": signed {"host", "keys"}, "signer": base64 of the
// signing public key }. `signingSecret` is the 64-byte Ed25519 secret key; its public half is
// the second 32 bytes.
nlohmann::json makeRelayKeyAnswer(const RelayKeyList& list, ByteView signingSecret);

// The list inside an answer when its signature verifies with `signingKey` and every key entry has
// an integer "id" (32-bit), a "pub" and an integer "use_until"; nothing otherwise. A "pub" that is
// not 32 bytes is kept as it is for the caller to refuse by name. Never throws.
std::optional<RelayKeyList> readRelayKeyAnswer(const nlohmann::json& answer, ByteView signingKey);

// The list inside an already verified payload { "host", "keys" } under the same entry rules as
// readRelayKeyAnswer; nothing otherwise. Never throws.
std::optional<RelayKeyList> readRelayKeyPayload(const nlohmann::json& payload);

// The key with the greatest use-until time, the earlier one on a tie; nothing for an empty list.
std::optional<RelayTunnelKey> chooseTunnelKey(const RelayKeyList& list);

}  // namespace halyx
