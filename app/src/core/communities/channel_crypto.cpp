// channel_crypto.cpp: channel key wraps, channel message sealing and the key store.
#include "core/communities/channel_crypto.h"

#include "core/account/names.h"
#include "core/crypto/aead.h"
#include "core/crypto/encoding.h"
#include "core/crypto/hpke.h"
#include "core/crypto/random.h"
#include "core/crypto/sign.h"

namespace halyx {
namespace {

constexpr std::string_view kWrapInfo = "halyxdm-channel-v1";
// The shortest wrap accepted is the HPKE encapsulated key plus an AES-GCM tag. Anything shorter is
// refused before the key conversion or the slicing below, so those slices never read past the
// buffer.
constexpr std::size_t kMinWrapBytes = kHpkeEncSize + kAesGcmTagSize;

// Binds a wrap to its channel, generation and device. The parts are joined by line feeds and end
// in "k", while message data ends in "m", so the two kinds can never share associated data. A wrap
// presented for another channel, generation or device fails to authenticate.
std::string wrapAad(const std::string& channelId, std::int64_t gen, const std::string& deviceId) {
  return channelId + "\n" + std::to_string(gen) + "\n" + deviceId + "\nk";
}

// Same layout as wrapAad, with the author in place of the device. A ciphertext replayed under
// another author, channel or generation does not open.
std::string messageAad(const std::string& channelId, std::int64_t gen, const std::string& author) {
  return channelId + "\n" + std::to_string(gen) + "\n" + author + "\nm";
}

}  // namespace

std::string wrapChannelKey(const std::string& channelId, std::int64_t gen, const std::string& deviceId,
                           ByteView dsk, ByteView key) {
  // HPKE encrypts to an X25519 key, so the device's Ed25519 signing key is converted first. The
  // device opens the wrap with its converted secret key.
  const Bytes recipient = ed25519PublicToX25519(dsk);
  const HpkeSealed sealed = hpkeSeal(recipient, kWrapInfo, wrapAad(channelId, gen, deviceId), key, {}, 0);
  // The wrap is the encapsulated key followed by the ciphertext; openChannelKeyWrap splits it
  // again at kHpkeEncSize.
  return base64Encode(concatBytes({sealed.enc, sealed.ciphertext}));
}

std::optional<SecretBytes> openChannelKeyWrap(const std::string& channelId, std::int64_t gen,
                                              const std::string& deviceId, ByteView wrap, ByteView deviceSecret) {
  if (wrap.size() < kMinWrapBytes) return std::nullopt;
  try {
    const SecretBytes secret = ed25519SecretToX25519(deviceSecret);
    const ByteView enc(wrap.data(), kHpkeEncSize);
    const ByteView ciphertext(wrap.data() + kHpkeEncSize, wrap.size() - kHpkeEncSize);
    auto opened = hpkeOpen(secret, enc, kWrapInfo, wrapAad(channelId, gen, deviceId), ciphertext, {}, 0);
    // A wrap that authenticates but holds a key of another length is refused. Only 32-byte keys
    // reach storeChannelKey, which would ignore anything else.
    if (!opened || opened->plaintext.size() != kChannelKeyBytes) return std::nullopt;
    return std::move(opened->plaintext);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

SealedChannelText sealChannelText(ByteView key, const std::string& channelId, std::int64_t gen,
                                  const std::string& author, const std::string& text) {
  // A fresh random nonce for every message, because AES-GCM must never reuse a nonce under one
  // key.
  const Bytes iv = randomBytes(kAesGcmNonceSize);
  const Bytes ct = aesGcmSeal(key, iv, text, messageAad(channelId, gen, author));
  return {base64Encode(iv), base64EncodePublic(ct)};
}

std::optional<std::string> openChannelText(ByteView key, const std::string& channelId, std::int64_t gen,
                                           const std::string& author, const std::string& iv, const std::string& ct) {
  try {
    const Bytes nonce = base64Decode(iv);
    const Bytes sealed = base64Decode(ct);
    // Bad base64 throws and is caught below. A failed tag check comes back as an empty optional.
    const auto opened = aesGcmOpen(key, nonce, sealed, messageAad(channelId, gen, author));
    if (!opened) return std::nullopt;
    return std::string(opened->begin(), opened->end());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void storeChannelKey(ChannelKeys& keys, const std::string& channelId, std::int64_t gen, ByteView key) {
  // Bad input is dropped silently, so a caller cannot tell a stored key from an ignored one.
  if (!isValidMailboxCode(channelId) || gen < 1 || key.size() != kChannelKeyBytes) return;
  // Replaces only the entry for this exact generation. Other generations stay, so older messages
  // still open with their own key.
  keys[channelId][gen] = SecretBytes(key.data(), key.data() + key.size());
}

const SecretBytes* channelKey(const ChannelKeys& keys, const std::string& channelId, std::int64_t gen) {
  const auto channel = keys.find(channelId);
  if (channel == keys.end()) return nullptr;
  const auto found = channel->second.find(gen);
  return found == channel->second.end() ? nullptr : &found->second;
}

}  // namespace halyx
