/*
 * Tests building and reading prekey bundles, which are signed records binding a device's X25519
 * signed prekey to its device id under the device's Ed25519 key. Each test makes a fresh Device
 * and builds a blob with makePrekeyBundle. To break one payload rule at a time, it builds the blob
 * with makeSignedBlob under kPrekeyLabel instead. It then checks whether readPrekeyBundle accepts
 * the blob, given a signer key and the device id the bundle is expected under.
 */
#include "core/wire/prekey_bundle.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/crypto/dh.h"
#include "core/crypto/encoding.h"
#include "core/crypto/sign.h"
#include "core/wire/device_list.h"

namespace halyx {
namespace {

// A test device whose id is derived from the public half of dsk, so dsk must stay declared before
// id for the initializers to run in that order.
struct Device {
  Ed25519KeyPair dsk = ed25519Generate();
  std::string id = deviceIdFromKey(dsk.publicKey);
  SignedPrekey prekey;

  // Each device gets a new X25519 prekey with id 42 and timestamp 1700000000000, the values the
  // round-trip test expects; the secret key is moved into the prekey rather than copied.
  Device() {
    X25519KeyPair pair = x25519Generate();
    prekey = SignedPrekey{42, pair.publicKey, std::move(pair.secretKey), 1700000000000};
  }
};

TEST(PrekeyBundle, MakeAndReadRoundTrip) {
  const Device device;
  const SignedBlob blob = makePrekeyBundle(device.id, device.prekey, device.dsk.secretKey);
  const Bytes text = base64Decode(blob.payload);
  // The decoded payload must be compact JSON with keys in ascending order and the prekey in
  // base64, so this pins the exact bytes that were signed.
  EXPECT_EQ(std::string(text.begin(), text.end()),
            R"({"device":")" + device.id + R"(","spk":")" + base64Encode(device.prekey.publicKey) +
                R"(","spk_id":42,"ts":1700000000000,"type":"prekey","v":1})");
  const auto bundle = readPrekeyBundle(blob, device.dsk.publicKey, device.id);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->device, device.id);
  EXPECT_EQ(bundle->spk, device.prekey.publicKey);
  EXPECT_EQ(bundle->spkId, 42u);
  EXPECT_EQ(bundle->ts, 1700000000000);
}

TEST(PrekeyBundle, ListedUnderAnotherDeviceOrSignedByAnotherKeyIsIgnored) {
  const Device device, other;
  const SignedBlob blob = makePrekeyBundle(device.id, device.prekey, device.dsk.secretKey);
  // Correct signer, but the reader expects the bundle to be listed under a different device id.
  EXPECT_FALSE(readPrekeyBundle(blob, device.dsk.publicKey, other.id));
  // Correct device id, but the signature is checked against another device's public key.
  EXPECT_FALSE(readPrekeyBundle(blob, other.dsk.publicKey, device.id));
  // Another device's key signing a bundle that names this device.
  EXPECT_FALSE(readPrekeyBundle(makePrekeyBundle(device.id, device.prekey, other.dsk.secretKey),
                                device.dsk.publicKey, device.id));
}

TEST(PrekeyBundle, EveryRuleOfThePayload) {
  const Device device;
  struct Case {
    std::string name;
    std::function<void(nlohmann::json&)> change;
    bool valid;
  };
  // Each case edits one field of a well-formed payload; the accepted and rejected edges show spk
  // must decode to exactly 32 bytes and spk_id must be a number from 0 to 2^32 - 1.
  const std::vector<Case> cases = {
      {"as built", [](nlohmann::json&) {}, true},
      {"v 2", [](nlohmann::json& p) { p["v"] = 2; }, false},
      {"other type", [](nlohmann::json& p) { p["type"] = "device_list"; }, false},
      {"spk of 31 bytes", [](nlohmann::json& p) { p["spk"] = base64Encode(Bytes(31, 9)); }, false},
      {"spk of 33 bytes", [](nlohmann::json& p) { p["spk"] = base64Encode(Bytes(33, 9)); }, false},
      {"spk not base64", [](nlohmann::json& p) { p["spk"] = "AAA"; }, false},
      {"spk_id as text", [](nlohmann::json& p) { p["spk_id"] = "42"; }, false},
      {"spk_id negative", [](nlohmann::json& p) { p["spk_id"] = -1; }, false},
      {"spk_id 2^32 - 1", [](nlohmann::json& p) { p["spk_id"] = 4294967295u; }, true},
      {"spk_id 2^32", [](nlohmann::json& p) { p["spk_id"] = 4294967296ull; }, false},
      {"no device", [](nlohmann::json& p) { p.erase("device"); }, false},
      {"no ts", [](nlohmann::json& p) { p.erase("ts"); }, false},
      {"payload not an object", [](nlohmann::json& p) { p = "prekey"; }, false},
  };
  for (const auto& c : cases) {
    nlohmann::json payload = {{"v", 1},
                              {"type", "prekey"},
                              {"device", device.id},
                              {"spk", base64Encode(device.prekey.publicKey)},
                              {"spk_id", 42},
                              {"ts", 1700000000000}};
    c.change(payload);
    // The blob is signed with the device's real key under the prekey label, so only the payload
    // rules decide whether the read fails.
    const SignedBlob blob = makeSignedBlob(kPrekeyLabel, payload, device.dsk.secretKey);
    EXPECT_EQ(readPrekeyBundle(blob, device.dsk.publicKey, device.id).has_value(), c.valid) << c.name;
  }
}

}  // namespace
}  // namespace halyx
