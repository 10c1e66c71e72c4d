// tunnel_keys.h: the service's X25519 tunnel keys. A new key replaces the current one every
// rotation period; the previous one keeps opening requests for an overlap, so clients that
// fetched it shortly before can finish. Keys live in the Store, so a restart keeps them.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "core/wire/relay_key_list.h"
#include "server/common/store.h"

namespace halyx {

struct TunnelKeyPolicy {
  std::int64_t rotationMs = 24LL * 3600 * 1000;
  std::int64_t overlapMs = 3600LL * 1000;
};

class TunnelKeyRing {
 public:
  TunnelKeyRing(Store& store, TunnelKeyPolicy policy);

  // The keys to publish at `now`, newest last, after rotating when due and forgetting retired keys.
  std::vector<RelayTunnelKey> published(std::int64_t now);

  // The key pair of a key id still in use at `now`; nothing for an unknown or retired id.
  std::optional<StoredTunnelKey> key(std::int32_t id, std::int64_t now);

 private:
  void refresh(std::int64_t now);  // with mutex_ held

  std::mutex mutex_;
  Store& store_;
  TunnelKeyPolicy policy_;
  std::vector<StoredTunnelKey> keys_;  // oldest first
};

}  // namespace halyx
