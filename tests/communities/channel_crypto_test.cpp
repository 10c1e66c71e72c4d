// Channel key wraps and channel message sealing: what opens, and what a changed channel,
// generation, device or author makes unreadable; the key store's rules.
#include <gtest/gtest.h>

#include "core/communities/channel_crypto.h"
#include "core/crypto/encoding.h"
#include "core/crypto/random.h"
#include "core/crypto/sign.h"
#include "core/wire/device_list.h"

namespace halyx {
namespace {

// Every channel id in these tests is 32 characters.
const std::string kChannel(32, 'a');

// A device is a fresh Ed25519 key pair with its id derived from the public key.
struct Device {
  Ed25519KeyPair keys = ed25519Generate();
  std::string id = deviceIdFromKey(keys.publicKey);
};

TEST(ChannelKeyWrap, OpensOnlyForTheDeviceChannelAndGenerationItWasMadeFor) {
  const Device device;
  const Device other;
  const SecretBytes key = randomSecretBytes(kChannelKeyBytes);
  // The wrap is bound to channel, generation and device id. After base64 decoding it has the fixed
  // size kChannelWrapBytes.
  const Bytes wrap = base64Decode(wrapChannelKey(kChannel, 2, device.id, device.keys.publicKey, key));
  ASSERT_EQ(wrap.size(), kChannelWrapBytes);
  const auto opened = openChannelKeyWrap(kChannel, 2, device.id, wrap, device.keys.secretKey);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, key);
  // Changing any one binding, or using the wrong secret key, makes opening return empty rather
  // than throw. The bindings are generation, channel and device id. So does cutting the blob to 47
  // bytes.
  EXPECT_FALSE(openChannelKeyWrap(kChannel, 3, device.id, wrap, device.keys.secretKey));
  EXPECT_FALSE(openChannelKeyWrap(std::string(32, 'b'), 2, device.id, wrap, device.keys.secretKey));
  EXPECT_FALSE(openChannelKeyWrap(kChannel, 2, other.id, wrap, device.keys.secretKey));
  EXPECT_FALSE(openChannelKeyWrap(kChannel, 2, device.id, wrap, other.keys.secretKey));
  EXPECT_FALSE(openChannelKeyWrap(kChannel, 2, device.id, Bytes(wrap.begin(), wrap.begin() + 47),
                                  device.keys.secretKey));
  EXPECT_FALSE(openChannelKeyWrap(kChannel, 2, device.id, wrap, Bytes(12, 1))) << "a bad secret key never throws";
}

TEST(ChannelKeyWrap, ADeviceKeyThatDoesNotConvertFails) {
  const SecretBytes key = randomSecretBytes(kChannelKeyBytes);
  // A 31-byte device key cannot be converted for wrapping, so wrapChannelKey throws
  // std::runtime_error.
  EXPECT_THROW(wrapChannelKey(kChannel, 1, std::string(32, '0'), Bytes(31, 1), key), std::runtime_error);
}

TEST(ChannelText, OpensWithTheSameKeyChannelGenerationAndAuthorOnly) {
  const SecretBytes key = randomSecretBytes(kChannelKeyBytes);
  // Sealing binds channel, generation and author name. It returns a base64 iv of 12 bytes
  // alongside the ciphertext.
  const SealedChannelText sealed = sealChannelText(key, kChannel, 1, "bob", "hi\nthere");
  EXPECT_EQ(base64Decode(sealed.iv).size(), 12u);
  EXPECT_EQ(openChannelText(key, kChannel, 1, "bob", sealed.iv, sealed.ct), "hi\nthere");
  EXPECT_FALSE(openChannelText(key, kChannel, 1, "mallory", sealed.iv, sealed.ct)) << "the author is bound";
  EXPECT_FALSE(openChannelText(key, kChannel, 2, "bob", sealed.iv, sealed.ct));
  EXPECT_FALSE(openChannelText(randomSecretBytes(32), kChannel, 1, "bob", sealed.iv, sealed.ct));
  // A malformed iv or an empty ciphertext also fails with an empty result.
  EXPECT_FALSE(openChannelText(key, kChannel, 1, "bob", "not base64", sealed.ct));
  EXPECT_FALSE(openChannelText(key, kChannel, 1, "bob", sealed.iv, ""));
}

TEST(ChannelKeyStore, KeepsValidEntriesByExactGeneration) {
  ChannelKeys keys;
  const SecretBytes key = randomSecretBytes(kChannelKeyBytes);
  // Only well-formed entries are stored. An uppercase channel id, generation 0 and a 31-byte key
  // are each dropped, leaving one entry.
  storeChannelKey(keys, kChannel, 2, key);
  storeChannelKey(keys, std::string(32, 'A'), 1, key);
  storeChannelKey(keys, kChannel, 0, key);
  storeChannelKey(keys, kChannel, 3, Bytes(31, 1));
  ASSERT_NE(channelKey(keys, kChannel, 2), nullptr);
  EXPECT_EQ(*channelKey(keys, kChannel, 2), key);
  EXPECT_EQ(channelKey(keys, kChannel, 1), nullptr) << "no fallback to another generation";
  EXPECT_EQ(channelKey(keys, kChannel, 3), nullptr);
  EXPECT_EQ(keys.size(), 1u);
  const SecretBytes newer = randomSecretBytes(kChannelKeyBytes);
  // Storing the same channel and generation again replaces the key.
  storeChannelKey(keys, kChannel, 2, newer);
  EXPECT_EQ(*channelKey(keys, kChannel, 2), newer);
}

}  // namespace
}  // namespace halyx
