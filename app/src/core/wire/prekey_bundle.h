// prekey_bundle.h: a device's signed prekey and the bundle that publishes it: the X25519 prekey
// signed by the device's own Ed25519 signing key, from which a sender starts a session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/secret.h"
#include "core/wire/signed_blob.h"

namespace halyx {

inline constexpr std::string_view kPrekeyLabel = "HalyxDM:prekey:v1\n";

// One of this device's signed prekeys.
struct SignedPrekey {
  std::uint32_t id = 0;    // spk_id
  Bytes publicKey;         // 32-byte X25519 public key
  SecretBytes secretKey;   // 32-byte X25519 secret key
  std::int64_t created = 0;  // milliseconds since the Unix epoch
};

// A verified bundle of a remote device.
struct PrekeyBundle {
  std::string device;
  Bytes spk;  // 32-byte X25519 public key
  std::uint32_t spkId = 0;
  std::int64_t ts = 0;
};

// The bundle of `prekey` for device `deviceId`, signed with the device signing secret key (64
// bytes). Throws CryptoError "ed25519: bad private key" for a key of another size.
SignedBlob makePrekeyBundle(std::string_view deviceId, const SignedPrekey& prekey, ByteView deviceSigningSecret);

// The bundle when it verifies with the device signing key and names `expectedDevice`, with
// "v" 1, "type" "prekey", a 32-byte "spk", a 32-bit unsigned "spk_id" and an integer "ts";
// nothing otherwise. Never throws.
std::optional<PrekeyBundle> readPrekeyBundle(const SignedBlob& blob, ByteView deviceSigningPublic,
                                             std::string_view expectedDevice);

}  // namespace halyx
