/*
 * Tests the signed blob format: compact, key-sorted JSON encoded in base64, plus a base64 Ed25519
 * signature over a domain label followed by the payload bytes. makeSignedBlob produces blobs, and
 * readSignedBlob parses their JSON object form. openSignedBlob verifies the signature under a
 * label and public key before returning the parsed payload. signRaw signs arbitrary bytes with the
 * same label-then-payload layout, so tests can feed openSignedBlob payloads that makeSignedBlob
 * would never produce.
 */
#include "core/wire/signed_blob.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crypto/encoding.h"
#include "core/crypto/sign.h"

namespace halyx {
namespace {

// The trailing line feed is part of the signed bytes; a case below shows the same label without it
// fails to verify.
constexpr std::string_view kLabel = "HalyxDM:test:v1\n";

std::string decodedText(const std::string& base64) {
  const Bytes bytes = base64Decode(base64);
  return std::string(bytes.begin(), bytes.end());
}

// A blob signed by `key` over exactly these payload bytes, so tests can sign anything.
SignedBlob signRaw(std::string_view label, std::string_view payload, const Ed25519KeyPair& key) {
  // Label and payload are joined with no separator, the same layout the first test verifies for
  // makeSignedBlob.
  return SignedBlob{base64Encode(payload), base64Encode(ed25519Sign(key.secretKey, concatBytes({label, payload})))};
}

TEST(SignedBlob, PayloadIsCompactJsonInAscendingOrderSignedAfterTheLabel) {
  const Ed25519KeyPair key = ed25519Generate();
  // Keys are given out of order, with a nested object, to check that sorting applies at every
  // level of the dump.
  const nlohmann::json payload = {{"zeta", 1}, {"alpha", "x y"}, {"mid", {{"b", true}, {"a", nullptr}}}};
  const SignedBlob blob = makeSignedBlob(kLabel, payload, key.secretKey);
  const std::string text = decodedText(blob.payload);
  EXPECT_EQ(text, R"({"alpha":"x y","mid":{"a":null,"b":true},"zeta":1})");
  EXPECT_TRUE(ed25519Verify(key.publicKey, concatBytes({kLabel, text}), base64Decode(blob.sig)));
  // Converting a blob to JSON gives an object holding payload and then sig, both as the base64
  // text.
  EXPECT_EQ(nlohmann::json(blob).dump(), R"({"payload":")" + blob.payload + R"(","sig":")" + blob.sig + R"("})");

  const auto opened = openSignedBlob(kLabel, blob, key.publicKey);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, payload);
  // openSignedBlob also accepts the blob in its JSON object form.
  EXPECT_EQ(openSignedBlob(kLabel, nlohmann::json(blob), key.publicKey), payload);
}

TEST(SignedBlob, OpenRefusesAnythingThatDoesNotVerify) {
  const Ed25519KeyPair key = ed25519Generate();
  const SignedBlob good = signRaw(kLabel, R"({"a":1})", key);
  Bytes flipped = base64Decode(good.sig);
  // Flipping the lowest bit of the first signature byte keeps its length and encoding valid, so
  // only verification can reject it.
  flipped[0] ^= 1;
  struct Case {
    std::string name;
    SignedBlob blob;
    std::string label;
    Bytes publicKey;
  };
  // The cases cover a signature that fails under a changed label, key or payload; a key or
  // signature one byte short; text that is not base64; and verified payloads that are empty, not
  // JSON, or 16385 bytes long.
  const std::vector<Case> cases = {
      {"other label", good, "HalyxDM:other:v1\n", key.publicKey},
      {"label without its line feed", good, "HalyxDM:test:v1", key.publicKey},
      {"other key", good, std::string(kLabel), ed25519Generate().publicKey},
      {"short key", good, std::string(kLabel), Bytes(key.publicKey.begin(), key.publicKey.end() - 1)},
      {"changed signature", {good.payload, base64Encode(flipped)}, std::string(kLabel), key.publicKey},
      {"short signature", {good.payload, base64Encode(ByteView(flipped.data(), 63))}, std::string(kLabel), key.publicKey},
      {"payload not base64", {good.payload + "\n", good.sig}, std::string(kLabel), key.publicKey},
      {"signature not base64", {good.payload, good.sig.substr(1)}, std::string(kLabel), key.publicKey},
      {"changed payload", {base64Encode(R"({"a":2})"), good.sig}, std::string(kLabel), key.publicKey},
      {"empty payload", signRaw(kLabel, "", key), std::string(kLabel), key.publicKey},
      {"signed text that is not JSON", signRaw(kLabel, "{\"a\":", key), std::string(kLabel), key.publicKey},
      {"16385 bytes", signRaw(kLabel, "\"" + std::string(16383, 'x') + "\"", key), std::string(kLabel), key.publicKey},
  };
  for (const auto& c : cases) EXPECT_FALSE(openSignedBlob(c.label, c.blob, c.publicKey)) << c.name;
  // A quoted string of 16382 characters is 16384 bytes, the largest payload the tests show
  // opening.
  EXPECT_TRUE(openSignedBlob(kLabel, signRaw(kLabel, "\"" + std::string(16382, 'x') + "\"", key), key.publicKey));
}

TEST(SignedBlob, ReadsOnlyObjectsWithTextFields) {
  // readSignedBlob needs an object whose payload and sig are both strings; extra keys are ignored.
  EXPECT_FALSE(readSignedBlob(nlohmann::json::array()));
  EXPECT_FALSE(readSignedBlob(nlohmann::json("text")));
  EXPECT_FALSE(readSignedBlob({{"payload", "eyJ9"}}));
  EXPECT_FALSE(readSignedBlob({{"payload", 1}, {"sig", "AA=="}}));
  const auto blob = readSignedBlob({{"payload", "e30="}, {"sig", "AA=="}, {"extra", 1}});
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->payload, "e30=");
  EXPECT_EQ(blob->sig, "AA==");
  // A JSON value that is not a blob is refused before any signature check.
  EXPECT_FALSE(openSignedBlob(kLabel, nlohmann::json::array(), ed25519Generate().publicKey));
}

}  // namespace
}  // namespace halyx
