// signed_blob_fuzz.cpp: openSignedBlob on an arbitrary JSON text, under the prekey label and a
// fixed key. Forged input must not open; a blob that opens must carry JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/crypto/sign.h"
#include "core/crypto/init.h"
#include "core/wire/prekey_bundle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = (halyx::initCrypto(), true);
  (void)started;
  // The seeds hold bundles signed with the key of this fixed seed.
  static const halyx::Bytes key = halyx::ed25519FromSeed(halyx::Bytes(32, 0x07)).publicKey;
  const auto json = nlohmann::json::parse(data, data + size, nullptr, false);
  if (json.is_discarded()) return 0;
  const auto payload = halyx::openSignedBlob(halyx::kPrekeyLabel, json, key);
  if (payload && payload->is_discarded()) std::abort();
  if (payload) (void)halyx::readPrekeyBundle(*halyx::readSignedBlob(json), key, "any device");
  return 0;
}
