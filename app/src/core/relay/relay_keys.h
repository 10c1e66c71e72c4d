// relay_keys.h: the tunnel key to seal relay calls to. Each relay and the mail store publish a
// list of X25519 keys signed by their signing key; the list is trusted only under the pinned key
// (a loopback relay without a pin may name its own) and only for the authority of the URL.
#pragma once

#include <string>

#include "core/core.h"
#include "core/crypto/secret.h"
#include "core/wire/relay_key_list.h"

namespace halyx {

// A cached key is used until 60 seconds before its use-until time.
constexpr std::int64_t kTunnelKeyMarginMs = 60000;

// A tunnel key and the signing key its list verified under.
struct TrustedTunnelKey {
  RelayTunnelKey key;
  Bytes signer;
};

// The key to use from the body of a relay's GET /v1/relay-key answer: verified under the
// endpoint's pinned key (or, for a loopback relay without one, the key the answer names), for the
// endpoint's authority, the one used longest. Throws std::runtime_error with the text to show,
// naming the relay by `label`.
TrustedTunnelKey readRelayKeyAnswerFor(const std::string& body, const RelayEndpoint& endpoint,
                                       const std::string& label);

// The same for the mail store's answer, trusted only under its pinned key.
RelayTunnelKey readMailKeyAnswerFor(const std::string& body, const RelayEndpoint& endpoint);

// The key of the relay of `kind`, from its cache or fetched and verified again (always again when
// `forceRefresh`). Records the signing key that verified the list in the relay's status. Throws
// std::runtime_error with the text to show when the list cannot be fetched or trusted.
RelayTunnelKey getRelayTunnelKey(Core& core, RelayKind kind, bool forceRefresh);

// The same for the mail store, which is never trusted without a pinned key.
RelayTunnelKey getMailTunnelKey(Core& core, bool forceRefresh);

}  // namespace halyx
