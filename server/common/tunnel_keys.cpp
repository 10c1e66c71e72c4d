// tunnel_keys.cpp: rotation, retirement and lookup of tunnel keys.
#include "server/common/tunnel_keys.h"

#include <algorithm>
#include <cstring>

#include "core/crypto/dh.h"
#include "core/crypto/random.h"

namespace halyx {
namespace {

// A fresh positive id that none of `keys` has. Random, so that an id a client still caches from
// a key retired long ago is not handed to a new key after a restart.
std::int32_t freshKeyId(const std::vector<StoredTunnelKey>& keys) {
  for (;;) {
    const Bytes random = randomBytes(4);
    std::uint32_t bits = 0;
    std::memcpy(&bits, random.data(), sizeof bits);
    const auto id = static_cast<std::int32_t>(bits & 0x7fffffffu);
    const bool used = std::any_of(keys.begin(), keys.end(), [id](const StoredTunnelKey& k) { return k.id == id; });
    if (id != 0 && !used) return id;
  }
}

}  // namespace

TunnelKeyRing::TunnelKeyRing(Store& store, TunnelKeyPolicy policy)
    : store_(store), policy_(policy), keys_(store.tunnelKeys()) {
  std::sort(keys_.begin(), keys_.end(),
            [](const StoredTunnelKey& a, const StoredTunnelKey& b) { return a.createdAt < b.createdAt; });
}

void TunnelKeyRing::refresh(std::int64_t now) {
  const auto retired = [now](const StoredTunnelKey& key) { return key.useUntil < now; };
  if (std::any_of(keys_.begin(), keys_.end(), retired)) {
    store_.dropTunnelKeysBefore(now);
    keys_.erase(std::remove_if(keys_.begin(), keys_.end(), retired), keys_.end());
  }
  if (!keys_.empty() && keys_.back().createdAt + policy_.rotationMs > now) return;
  X25519KeyPair pair = x25519Generate();
  StoredTunnelKey key{freshKeyId(keys_), std::move(pair.publicKey), std::move(pair.secretKey), now,
                      now + policy_.rotationMs + policy_.overlapMs};
  store_.addTunnelKey(key);
  keys_.push_back(std::move(key));
}

std::vector<RelayTunnelKey> TunnelKeyRing::published(std::int64_t now) {
  std::lock_guard lock(mutex_);
  refresh(now);
  std::vector<RelayTunnelKey> keys;
  for (const StoredTunnelKey& key : keys_) keys.push_back({key.id, key.publicKey, key.useUntil});
  return keys;
}

std::optional<StoredTunnelKey> TunnelKeyRing::key(std::int32_t id, std::int64_t now) {
  std::lock_guard lock(mutex_);
  refresh(now);
  for (const StoredTunnelKey& key : keys_) {
    if (key.id == id) return key;
  }
  return std::nullopt;
}

}  // namespace halyx
