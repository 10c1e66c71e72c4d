// signed_prekeys.cpp: making and rotating this device's signed prekeys.
#include "core/messaging/signed_prekeys.h"

#include "core/crypto/dh.h"

namespace halyx {
namespace {

bool rotationDue(std::int64_t created, std::int64_t now) {
  if (now <= created) return false;
  // The difference of two signed 64-bit times always fits an unsigned one.
  const std::uint64_t age = static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(created);
  return age >= static_cast<std::uint64_t>(kSignedPrekeyLifetimeMs);
}

}  // namespace

SignedPrekey makeSignedPrekey(std::uint32_t id, std::int64_t created) {
  X25519KeyPair pair = x25519Generate();
  return SignedPrekey{id, std::move(pair.publicKey), std::move(pair.secretKey), created};
}

bool rotateSignedPrekeys(std::vector<SignedPrekey>& prekeys, std::int64_t now) {
  if (prekeys.empty() || !rotationDue(prekeys.front().created, now)) return false;
  prekeys.insert(prekeys.begin(), makeSignedPrekey(prekeys.front().id + 1, now));
  if (prekeys.size() > kMaxSignedPrekeys) prekeys.resize(kMaxSignedPrekeys);
  return true;
}

}  // namespace halyx
