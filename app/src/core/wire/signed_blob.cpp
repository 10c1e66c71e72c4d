// signed_blob.cpp: signing and opening of signed records.
#include "core/wire/signed_blob.h"

#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "core/crypto/sign.h"

namespace halyx {

// nlohmann finds this through argument-dependent lookup, so a SignedBlob can be assigned to a json
// value directly.
void to_json(nlohmann::json& out, const SignedBlob& blob) {
  out = nlohmann::json{{"payload", blob.payload}, {"sig", blob.sig}};
}

std::optional<SignedBlob> readSignedBlob(const nlohmann::json& json) {
  if (!json.is_object()) return std::nullopt;
  const auto payload = json.find("payload");
  const auto sig = json.find("sig");
  if (payload == json.end() || sig == json.end() || !payload->is_string() || !sig->is_string()) {
    return std::nullopt;
  }
  return SignedBlob{payload->get<std::string>(), sig->get<std::string>()};
}

// The signed bytes are the label followed by exactly the text that goes base64-encoded into
// "payload", so a verifier checks the same bytes it later parses. The label keeps a signature made
// for one record kind from verifying as another.
SignedBlob makeSignedBlob(std::string_view label, const nlohmann::json& payload, ByteView secretKey) {
  const std::string text = payload.dump();
  const Bytes signature = ed25519Sign(secretKey, concatBytes({label, text}));
  return SignedBlob{base64Encode(text), base64Encode(signature)};
}

std::optional<nlohmann::json> openSignedBlob(std::string_view label, const SignedBlob& blob, ByteView publicKey) {
  Bytes payload, signature;
  try {
    payload = base64Decode(blob.payload);
    signature = base64Decode(blob.sig);
  } catch (const CryptoError&) {
    return std::nullopt;
  }
  // The size bound is checked before verification, so an oversized payload is neither verified nor
  // parsed.
  if (payload.empty() || payload.size() > kMaxSignedPayloadSize) return std::nullopt;
  if (!ed25519Verify(publicKey, concatBytes({label, payload}), signature)) return std::nullopt;
  // Parsing comes only after the signature holds. Exceptions are off, so malformed text becomes a
  // discarded value instead of a throw.
  nlohmann::json parsed = nlohmann::json::parse(payload.begin(), payload.end(), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::optional<nlohmann::json> openSignedBlob(std::string_view label, const nlohmann::json& blob,
                                             ByteView publicKey) {
  const auto signedBlob = readSignedBlob(blob);
  if (!signedBlob) return std::nullopt;
  return openSignedBlob(label, *signedBlob, publicKey);
}

}  // namespace halyx
