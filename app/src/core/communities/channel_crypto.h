// channel_crypto.h: the cryptography of community channels: a channel key wrapped (HPKE) to one
// device's key, the key opened again from a wrap on that device, messages sealed and opened with
// the key (AES-256-GCM), and the account's store of keys per channel and generation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/crypto/secret.h"
#include "core/state/account_state.h"

namespace halyx {

constexpr std::size_t kChannelKeyBytes = 32;
// A wrap: the 32-byte encapsulated key, then the sealed 32-byte key with its 16-byte tag.
constexpr std::size_t kChannelWrapBytes = 80;

// Base64 of the wrap of `key` for the device `deviceId` whose Ed25519 signing key is `dsk`. Throws
// CryptoError "ed25519->x25519: invalid public key" for a key that does not convert, and the
// sealing errors of hpkeSeal.
std::string wrapChannelKey(const std::string& channelId, std::int64_t gen, const std::string& deviceId,
                           ByteView dsk, ByteView key);

// The 32-byte key in `wrap` (raw bytes, at least 48), opened with this device's 64-byte Ed25519
// secret key; nothing when it does not open or holds anything but 32 bytes. Never throws.
std::optional<SecretBytes> openChannelKeyWrap(const std::string& channelId, std::int64_t gen,
                                              const std::string& deviceId, ByteView wrap, ByteView deviceSecret);

struct SealedChannelText {
  std::string iv;  // base64 of 12 bytes
  std::string ct;  // base64 of the ciphertext and its tag
};

// `text` sealed under `key` for the channel, generation and author. Throws CryptoError for a key
// of the wrong size.
SealedChannelText sealChannelText(ByteView key, const std::string& channelId, std::int64_t gen,
                                  const std::string& author, const std::string& text);

// The text of a message, or nothing when the iv or ciphertext is not base64 or does not
// authenticate for that channel, generation and author. Never throws.
std::optional<std::string> openChannelText(ByteView key, const std::string& channelId, std::int64_t gen,
                                           const std::string& author, const std::string& iv, const std::string& ct);

// Keeps `key` for the channel and generation, replacing what was there; ignored unless the id is
// valid, the generation above 0 and the key 32 bytes.
void storeChannelKey(ChannelKeys& keys, const std::string& channelId, std::int64_t gen, ByteView key);

// The key of exactly that generation, or null.
const SecretBytes* channelKey(const ChannelKeys& keys, const std::string& channelId, std::int64_t gen);

}  // namespace halyx
