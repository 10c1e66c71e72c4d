// Known answers that freeze the bytes peers exchange and sessions keep: with fixed keys and
// nonces, a first ratchet message, the answer after a ratchet step, the stored session, a signed
// payload, a sealed envelope and a prekey bundle must stay exactly these. A change here breaks
// every stored session or every peer running an earlier build.
#include <gtest/gtest.h>

#include <string>

#include "core/crypto/encoding.h"
#include "core/crypto/sign.h"
#include "core/messaging/envelope.h"
#include "core/messaging/payload.h"
#include "core/messaging/ratchet.h"
#include "core/messaging/signed_prekeys.h"
#include "core/messaging/x3dh.h"
#include "core/wire/device_list.h"
#include "core/wire/prekey_bundle.h"

namespace halyx {
namespace {

// A key pair whose secret is 32 copies of fill, so its public key and everything derived from it
// are the same on every run.
X25519KeyPair fixedPair(std::uint8_t fill) {
  SecretBytes secret(32, fill);
  Bytes publicKey = x25519PublicKey(secret);
  return X25519KeyPair{std::move(publicKey), std::move(secret)};
}

// Both devices' signing keys come from fixed seeds. Bob's signed prekey has id 7, the fixed 0x03
// pair and a fixed creation time.
struct FixedDevices {
  Ed25519KeyPair alice = ed25519FromSeed(Bytes(32, 0x01));
  Ed25519KeyPair bob = ed25519FromSeed(Bytes(32, 0x02));
  SignedPrekey bobSpk;

  FixedDevices() {
    X25519KeyPair pair = fixedPair(0x03);
    bobSpk = SignedPrekey{7, std::move(pair.publicKey), std::move(pair.secretKey), 1700000000000};
  }

  // Starts Alice's session to Bob through x3dhInitiateWithKeys, which takes two key pairs as
  // arguments, here the fixed 0x04 and 0x05 pairs.
  RatchetSession sender() const {
    return internal::x3dhInitiateWithKeys(alice.secretKey, alice.publicKey, bob.publicKey, bobSpk.publicKey, 7,
                                          fixedPair(0x04), fixedPair(0x05));
  }
};

// Header bytes, then the 12-byte nonce, then the ciphertext with its tag, all in hex; the expected
// strings below follow this layout.
std::string messageHex(const RatchetMessage& message) {
  return hexEncode(ratchetHeaderBytes(message.header)) + hexEncode(message.nonce) + hexEncode(message.ct);
}

TEST(WireFormat, X3dhSecret) {
  // Known answer for three fixed 32-byte inputs.
  EXPECT_EQ(hexEncode(x3dhSecret(Bytes(32, 0x0a), Bytes(32, 0x0b), Bytes(32, 0x0c))), "05404264cae1a4e66ed64f1d5fb6a73704a7fd11dda7d2b2d92629a86d31391d");
}

TEST(WireFormat, FirstMessageAndTheAnswerAfterARatchetStep) {
  const FixedDevices devices;
  RatchetSession sender = devices.sender();
  // Uses a nonce of twelve 0x06 bytes. The expected hex is the 40 header bytes with both counters
  // 0, then that nonce, then 25 bytes: nine of text and the 16-byte tag.
  const RatchetMessage first = internal::ratchetEncryptWithNonce(sender, "hello bob", Bytes(12, 0x06));
  EXPECT_EQ(messageHex(first),
            "50a61409b1ddd0325e9b16b700e719e9772c07000b1bd7786e907c653d20495d00000000000000000606060606060606"
            "06060606873e4f14ace964ce0d56157b490d394da0f99c43ecb4488823");

  // Bob starts from Alice's ephemeral key, carried in the sender session's initEk.
  RatchetSession receiver = x3dhRespond(devices.bob.secretKey, devices.bob.publicKey, devices.alice.publicKey,
                                        devices.bobSpk, sender.initEk);
  // The fixed 0x07 pair becomes Bob's next ratchet key, so his answer's header key is repeatable
  // too.
  const auto opened = internal::ratchetDecryptWithKeys(receiver, first, [] { return fixedPair(0x07); });
  ASSERT_TRUE(opened);
  const RatchetMessage answer = internal::ratchetEncryptWithNonce(receiver, "hello alice", Bytes(12, 0x08));
  EXPECT_EQ(messageHex(answer),
            "13be4feaeaf204c7fd3358fc9c00721881d174278128227ec674f37f7fe97b6d00000000000000000808080808080808"
            "080808088255ace0724841cfcff38bfd51072adf8767731ef04fedbe3f13df");
  // The sender can read the answer, which closes the round trip.
  EXPECT_TRUE(ratchetDecrypt(sender, answer));
}

TEST(WireFormat, StoredSession) {
  const FixedDevices devices;
  RatchetSession sender = devices.sender();
  // One message has been sent, so the stored form has ns 1, pending_init still true and an empty
  // ckr.
  internal::ratchetEncryptWithNonce(sender, "one", Bytes(12, 0x06));
  // The compact dump keeps keys sorted, so a field renamed, added or encoded differently changes
  // this string.
  EXPECT_EQ(sessionToJson(sender).dump(),
            R"({"ad":"iojj3XQJ8ZX9UtstPLpdcspnCb8dlBIb83SIAbQPb1yBOXcOqH0XX1ajVGbDTH7My42KkbTuN6Jd9g9bj8mzlA==")"
            R"(,"ckr":"","cks":"spSge6WF1ORpKgeHwJRj75Jpc8duFORVX8A1jqSYKSE=","dhr":"Xf7dO2vUf2+ijuFdlp1bsOpTd0)"
            R"(1Ii9r53xxuASSz7yI=","dhs_priv":"BQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQU=","dhs_pub":"UKYUCbH)"
            R"(d0DJemxa3AOcZ6XcsBwALG9d4bpB8ZT0gSV0=","init_ek":"rAGyIJ6GNU+4UyN7XeD0+rE8f8v0M6YcAZNpYX/s8Qs=",)"
            R"("init_ik":"iojj3XQJ8ZX9UtstPLpdcspnCb8dlBIb83SIAbQPb1w=","init_spk_id":7,"nr":0,"ns":1,"pending_)"
            R"(init":true,"pn":0,"rk":"9L22U4uc5bAv5aRe1e4yKElH2+g+z1AUbKk1u/xJ5HM=","skipped":{},"skipped_orde)"
            R"(r":[]})");
}

TEST(WireFormat, SignedPayload) {
  const FixedDevices devices;
  MessagePayload payload{"00112233445566778899aabbccddeeff", 1700000000123, "bob", "hello bob", {}};
  // Signs with fixed device ids, header and key. The text below then pins the member order, ts as
  // an integer and the base64 signature.
  signMessagePayload(payload, deviceIdFromKey(devices.alice.publicKey), deviceIdFromKey(devices.bob.publicKey),
                     RatchetHeader{fixedPair(0x05).publicKey, 0, 0}, devices.alice.secretKey);
  const SecretBytes text = messagePayloadText(payload);
  EXPECT_EQ(std::string(text.begin(), text.end()),
            R"({"body":"hello bob","conv":"bob","id":"00112233445566778899aabbccddeeff","sig":"B0KDTb44zsfC4asX)"
            R"(yh+aPm8JaSytN32xrc09dB9ow1SD/4d1DVNFqDu8HbfvyGBbugSRalrl/8vTf2dYjiZOAg==","ts":1700000000123})");
}

TEST(WireFormat, SealedEnvelope) {
  const FixedDevices devices;
  RatchetSession sender = devices.sender();
  // An envelope around a first ratchet message and its x3dh header, with fixed ids and the same
  // 0x06 nonce as the message test.
  const Envelope envelope{"alice", "00000000000000000000000000000000", "11111111111111111111111111111111",
                          deviceIdFromKey(devices.alice.publicKey),
                          internal::ratchetEncryptWithNonce(sender, "hello bob", Bytes(12, 0x06)),
                          x3dhHeaderOf(sender)};
  const std::string bobId = deviceIdFromKey(devices.bob.publicKey);
  // Padding is applied before sealing, and the padded text is what opening returns.
  const std::string text = padEnvelope(envelopeJson(envelope));
  // Sealed to Bob's device id and public key with a fixed 32-byte ephemeral value, so the blob is
  // repeatable.
  const Bytes blob = internal::sealEnvelopeWithEphemeral(bobId, devices.bob.publicKey, text, Bytes(32, 0x09));
  // The round trip is checked before the bytes, so a broken round trip is reported apart from a
  // changed format.
  EXPECT_EQ(openEnvelope(blob, bobId, devices.bob.secretKey), text);
  EXPECT_EQ(hexEncode(blob),
            "0257db4b359f23ae5e146e4e2512056704722506348c150c14753d0c933d04d42185390ae413f262f481b480b5da5fcf"
            "6bb4df24fb383a3dff5403f0789904995584d324b018f01b391b0614f9ee3fea03f0f17e1f4c7071dcff98cb38298b45"
            "fe055eba55f5c652ec374230a8afd5c4918fb5a1eb0071981b5bb33e8da8f112fa12fbefb9631850f7f410f1bee870f1"
            "3ff6eebe63d36abba812b6d00720c366b72da18c79709fade8ba1bb35376d0cb716b24d85a4c8038a23a180675a7959e"
            "dd730d3e4e3e678234dec872f51a5821fdabe8240b74dfa7adfa253f1218f253449c5481d793a8d29b95d556c7669292"
            "28205b1f06a80e68db6dc8a11b278f7a85cf108754813a1dd1c75389a85ab9855315fa400f137071d358378601846cdc"
            "230cf8cba1a05e768e8f457b160c23e2dac2474a83809ae97d09cf0ae4ea1ed9f289faba843a1a94f033eb9477a35440"
            "761919c6727f42eed0690fb0c44b345d6f5974b8fd16d61e15ba00378fe85b22cacdc8b17383935c82f203da59bb2743"
            "89923b496e32a01d00035c7b45d714eaf4139fcb226f25239133d62871ed8a21af38e34275f7d1522ef1f168e809ad91"
            "3d0e4d28e07e5b77ada951d6fe9517ca20c5cc84f00bffc1cef4874cab4a8e2561d3d46bdd2a855e33b484349ae50d39"
            "1a5277ccf1f62246d195cc52f4ce5e3f2b1911c54e7c2aad7c39a65fa91fc2cfa1fe9cc14f02c517802fe16eb0a9c4d1"
            "d5285b7afa76b2dbb8bb83e480479ba91c");
}

TEST(WireFormat, PrekeyBundle) {
  const FixedDevices devices;
  // Bob's bundle for prekey id 7, signed with his device key; both the base64 payload and its
  // signature are pinned.
  const SignedBlob blob = makePrekeyBundle(deviceIdFromKey(devices.bob.publicKey), devices.bobSpk, devices.bob.secretKey);
  EXPECT_EQ(blob.payload,
            "eyJkZXZpY2UiOiI2YTM4MDNkNWYwNTk5MDJhMWM2ZGFmYmM5YmE0NzI5MiIsInNwayI6IlhmN2RPMnZVZjIraWp1RmRscDFi"
            "c09wVGQwMUlpOXI1M3h4dUFTU3o3eUk9Iiwic3BrX2lkIjo3LCJ0cyI6MTcwMDAwMDAwMDAwMCwidHlwZSI6InByZWtleSIs"
            "InYiOjF9");
  EXPECT_EQ(blob.sig,
            "MP5jmWPG7EJj1C5a75vZf1BB2YI+xeIjCTMeifbs/vBoeqAsX+K0zfw5RpvstQ1rNVi699DpCCqzN11SmLLNAQ==");
}

}  // namespace
}  // namespace halyx
