// link_offer.h: the offer a new computer leaves on the relay when it asks to join an account: its
// device id (the link code people type), its name, its fresh device signing key ("dsk") and the
// link id under which it later reads the outcome. The offer is signed with that key, so the relay
// knows the offerer holds it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/secret.h"
#include "core/wire/signed_blob.h"

namespace halyx {

inline constexpr std::string_view kLinkOfferLabel = "HalyxDM:link_offer:v1\n";

struct LinkOfferRecord {
  std::string deviceId;  // deviceIdFromKey(dsk)
  std::string name;      // a valid device name
  Bytes dsk;             // 32-byte Ed25519 key of the new device
  std::string linkId;    // 32 lowercase hex characters (128 random bits)
};

// The device id a link code names, however it was typed: its letters and digits only, letters in
// lower case. Codes match without regard to letter case or the dashes people type between groups.
std::string deviceIdOfLinkCode(std::string_view typed);

// The signed offer: payload {"device_id", "dsk", "link_id", "name", "type": "link_offer", "v": 1}
// signed with the new device's 64-byte secret key.
SignedBlob makeLinkOffer(const LinkOfferRecord& offer, ByteView deviceSigningSecret);

// The offer when every member is as makeLinkOffer writes it (no others), the id matches the key,
// the name is a valid device name and the signature verifies with the key inside; nothing
// otherwise. Never throws.
std::optional<LinkOfferRecord> readLinkOffer(const SignedBlob& blob);

}  // namespace halyx
