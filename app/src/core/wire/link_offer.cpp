// link_offer.cpp: writing and checking signed link offers.
#include "core/wire/link_offer.h"

#include <cctype>

#include "core/crypto/encoding.h"
#include "core/crypto/sign.h"
#include "core/wire/device_list.h"
#include "core/wire/json_fields.h"

namespace halyx {
namespace {

constexpr std::size_t kLinkIdSize = 32;
// These are the six members makeLinkOffer writes, and readLinkOffer refuses objects of any other
// size. Object names are unique, so six members that include all the named ones leave no room for
// others.
constexpr std::size_t kOfferMembers = 6;

}  // namespace

std::string deviceIdOfLinkCode(std::string_view typed) {
  std::string id;
  for (const char c : typed) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes above 127 are dropped before std::isalnum, so the result does not depend on the
    // locale. For example, "AB12-cd34" gives "ab12cd34".
    if (byte < 128 && std::isalnum(byte)) id += static_cast<char>(std::tolower(byte));
  }
  return id;
}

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
  // The device id must be derived from the offered key, so an offer cannot claim another device's
  // link code.
  if (*deviceId != deviceIdFromKey(*dsk) || !wire::isLowerHex(*linkId, kLinkIdSize) || !isValidDeviceName(*name)) {
    return std::nullopt;
  }
  // An empty name passes isValidDeviceName but is refused here. The signature is checked last,
  // against the key inside the offer itself, so it proves only that the offerer holds that key.
  if (name->empty() || !openSignedBlob(kLinkOfferLabel, blob, *dsk)) return std::nullopt;
  return LinkOfferRecord{std::move(*deviceId), std::move(*name), std::move(*dsk), std::move(*linkId)};
}

}  // namespace halyx
