// service.h: the outer face shared by the relay and the mail store: GET /healthz, the signed
// key list at GET /v1/relay-key, and POST /v1/tunnel, which opens a sealed call, refuses stale
// and replayed ones, hands it to the service's API and seals the answer.
#pragma once

#include <cstdint>
#include <string>

#include "core/crypto/sign.h"
#include "server/common/api.h"
#include "server/common/listener.h"
#include "server/common/store.h"
#include "server/common/tunnel_keys.h"

namespace halyx {

// How far a call's "ts" may be from the server clock, either way.
constexpr std::int64_t kMaxClockSkewMs = 10LL * 60 * 1000;

struct ServiceContext {
  std::string publicAuthority;  // host[:port] the key list is for
  const Ed25519KeyPair& signingKey;
  TunnelKeyRing& keys;
  Store& store;
  ApiHandler api;
};

// Answers one outer request at server time `now`. Malformed or unopenable tunnel bodies and
// replays get a plain 400 that says nothing more; an unknown key id gets 409.
OuterAnswer serveOuter(ServiceContext& service, const OuterRequest& request, std::int64_t now);

}  // namespace halyx
