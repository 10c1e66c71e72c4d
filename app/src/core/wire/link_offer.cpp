// link_offer.cpp: writing and checking signed link offers.
#include "core/wire/link_offer.h"

#include <algorithm>

#include "core/crypto/encoding.h"
#include "core/crypto/sign.h"
#include "core/wire/device_list.h"
#include "core/wire/json_fields.h"

namespace halyx {
namespace {

constexpr std::size_t kLinkIdSize = 32;
constexpr std::size_t kOfferMembers = 6;

bool isLowerHex(std::string_view text, std::size_t size) {
  return text.size() == size && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

SignedBlob makeLinkOffer(const LinkOfferRecord& offer, ByteView deviceSigningSecret) {
  const nlohmann::json payload = {{"v", 1},
                                  {"type", "link_offer"},
                                  {"device_id", offer.deviceId},
                                  {"dsk", base64Encode(offer.dsk)},
                                  {"link_id", offer.linkId},
                                  {"name", offer.name}};
  return makeSignedBlob(kLinkOfferLabel, payload, deviceSigningSecret);
}

std::optional<LinkOfferRecord> readLinkOffer(const SignedBlob& blob) {
  const auto payload = wire::parseUnverifiedPayload(blob.payload);
  if (!payload || payload->size() != kOfferMembers) return std::nullopt;
  const auto v = wire::int64Field(*payload, "v");
  const auto type = wire::textField(*payload, "type");
  if (!v || *v != 1 || !type || *type != "link_offer") return std::nullopt;
  auto deviceId = wire::textField(*payload, "device_id");
  auto dsk = wire::keyField(*payload, "dsk", kEd25519PublicKeySize);
  auto linkId = wire::textField(*payload, "link_id");
  auto name = wire::textField(*payload, "name");
  if (!deviceId || !dsk || !linkId || !name) return std::nullopt;
  if (*deviceId != deviceIdFromKey(*dsk) || !isLowerHex(*linkId, kLinkIdSize) || !isValidDeviceName(*name)) {
    return std::nullopt;
  }
  if (name->empty() || !openSignedBlob(kLinkOfferLabel, blob, *dsk)) return std::nullopt;
  return LinkOfferRecord{std::move(*deviceId), std::move(*name), std::move(*dsk), std::move(*linkId)};
}

}  // namespace halyx
