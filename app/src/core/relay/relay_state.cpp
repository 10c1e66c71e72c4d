// relay_state.cpp: the first relay statuses and the wiping of tokens.
#include "core/relay/relay_state.h"

namespace halyx {

// Each endpoint's configuration is copied into its slot. Any non-empty pin configuration counts as
// pinned, and an empty Tor status reads "Tor is not running", the same wording relayHttp uses.
RelayStatuses initialRelayStatuses(const AppConfig& config) {
  RelayStatuses statuses;
  for (const RelayKind kind : kRelayKinds) {
    const RelayEndpoint& endpoint = config.relay(kind);
    RelayStatus& status = statuses[static_cast<std::size_t>(kind)];
    status.url = endpoint.url;
    status.enabled = endpoint.enabled;
    status.pinned = !endpoint.pins.empty();
    status.signerKey = endpoint.signingKey;
    status.torStatus = endpoint.torStatus.empty() ? "Tor is not running" : endpoint.torStatus;
  }
  return statuses;
}

// The bytes are zeroed first, then swapped with an empty SecretBytes so the buffer itself is
// released. expiresAt 0 keeps the slot stale even if bytes were ever put back.
void forgetToken(RelayToken& token) {
  secureWipe(token.value.data(), token.value.size());
  SecretBytes().swap(token.value);
  token.expiresAt = 0;
}

}  // namespace halyx
