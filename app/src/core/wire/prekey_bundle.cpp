// prekey_bundle.cpp: writing and checking prekey bundles.
#include "core/wire/prekey_bundle.h"

#include <limits>

#include "core/crypto/dh.h"
#include "core/crypto/encoding.h"
#include "core/wire/json_fields.h"

namespace halyx {

SignedBlob makePrekeyBundle(std::string_view deviceId, const SignedPrekey& prekey, ByteView deviceSigningSecret) {
  const nlohmann::json payload = {{"v", 1},
                                  {"type", "prekey"},
                                  {"device", deviceId},
                                  {"spk", base64Encode(prekey.publicKey)},
                                  {"spk_id", prekey.id},
                                  {"ts", prekey.created}};
  // "spk_id" is written from the 32-bit id and "ts" from the creation time; readPrekeyBundle
  // returns them as spkId and ts.
  return makeSignedBlob(kPrekeyLabel, payload, deviceSigningSecret);
}

std::optional<PrekeyBundle> readPrekeyBundle(const SignedBlob& blob, ByteView deviceSigningPublic,
                                             std::string_view expectedDevice) {
  // The signature is checked first, with a key the caller supplies, and only then are the members
  // read.
  const auto payload = openSignedBlob(kPrekeyLabel, blob, deviceSigningPublic);
  if (!payload) return std::nullopt;
  const auto v = wire::int64Field(*payload, "v");
  const auto type = wire::textField(*payload, "type");
  if (!v || *v != 1 || !type || *type != "prekey") return std::nullopt;
  auto spk = wire::keyField(*payload, "spk", kX25519KeySize);
  const auto spkId = wire::unsignedField(*payload, "spk_id");
  auto device = wire::textField(*payload, "device");
  const auto ts = wire::int64Field(*payload, "ts");
  // spkId is stored in 32 bits, so 4294967296 and above are refused rather than truncated.
  if (!spk || !spkId || *spkId > std::numeric_limits<std::uint32_t>::max() || !ts) return std::nullopt;
  // A bundle that the same key signed under another device id is refused.
  if (!device || *device != expectedDevice) return std::nullopt;
  return PrekeyBundle{std::move(*device), std::move(*spk), static_cast<std::uint32_t>(*spkId), *ts};
}

}  // namespace halyx
