// signed_blob.h: the signed JSON container of the relay protocol. A record (device list, prekey
// bundle, relay key list) travels as { "payload": base64 of its compact JSON, "sig": base64 of an
// Ed25519 signature over a purpose label followed by those JSON bytes }.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/secret.h"

namespace halyx {

// Largest payload a signed record may carry, in bytes of JSON text.
constexpr std::size_t kMaxSignedPayloadSize = 16384;

struct SignedBlob {
  std::string payload;  // base64 of the compact JSON text
  std::string sig;      // base64 of the 64-byte signature
};

// { "payload": ..., "sig": ... }.
void to_json(nlohmann::json& out, const SignedBlob& blob);

// The blob inside outside JSON, or nothing unless it is an object whose "payload" and "sig" are
// texts (other members are ignored). Never throws.
std::optional<SignedBlob> readSignedBlob(const nlohmann::json& json);

// Signs the compact JSON of `payload` under `label` with a 64-byte Ed25519 secret key. Throws
// CryptoError "ed25519: bad private key" for a key of another size.
SignedBlob makeSignedBlob(std::string_view label, const nlohmann::json& payload, ByteView secretKey);

// The parsed payload when both fields are strict base64, the payload is 1 to 16384 bytes, the
// signature under `label` verifies with the 32-byte `publicKey` and the payload is JSON;
// otherwise nothing. Never throws.
std::optional<nlohmann::json> openSignedBlob(std::string_view label, const SignedBlob& blob, ByteView publicKey);
std::optional<nlohmann::json> openSignedBlob(std::string_view label, const nlohmann::json& blob,
                                             ByteView publicKey);

}  // namespace halyx
