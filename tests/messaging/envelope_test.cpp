/*
 * Tests for the envelope layer. A message's JSON is built by envelopeJson, brought to a size class
 * by padEnvelope, and sealed to one device by sealEnvelope or sealEnvelopeTo. openEnvelope undoes
 * the seal and readEnvelope parses the JSON. The tests check several rules: padded sizes fall into
 * power-of-two classes from 512; the longest allowed message still fits the largest class the
 * relay takes; keys serialize in a fixed order; a blob opens only with the device id and key it
 * was sealed to. readEnvelope's error messages are checked row by row.
 */
#include "core/messaging/envelope.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "core/crypto/random.h"
#include "core/crypto/dh.h"
#include "core/crypto/sign.h"
#include "core/messaging/payload.h"
#include "core/messaging/x3dh.h"
#include "core/wire/device_list.h"

namespace halyx {
namespace {

// Test device: a fresh Ed25519 key pair, with its id derived from the public key, so id and key
// always belong together.
struct Device {
  Ed25519KeyPair dsk = ed25519Generate();
  std::string id = deviceIdFromKey(dsk.publicKey);
};

// Runs the action and returns the what() text of any std::exception it throws, or "<no error>".
// This lets the tables compare exact messages, including the success case.
std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "<no error>";
}

// The fixed-length strings give mailbox, peer and device fields of 32 characters. The header is
// built with pn 3 and n 4000000000, so a 32-bit n above two billion is exercised. The x3dh header
// carries prekey id 77.
Envelope sampleEnvelope() {
  Envelope envelope;
  envelope.from = "alice_1";
  envelope.mailbox = std::string(32, 'a');
  envelope.peer = std::string(32, 'b');
  envelope.fromDevice = std::string(32, 'c');
  envelope.message = RatchetMessage{RatchetHeader{randomBytes(32), 3, 4000000000u}, randomBytes(12), randomBytes(40)};
  envelope.x3dh = X3dhHeader{randomBytes(32), randomBytes(32), 77};
  return envelope;
}

// A JSON object whose compact text with an empty "pad" is exactly `length` bytes.
nlohmann::json objectOfLength(std::size_t length) {
  // `empty` is the compact size of {"fill":"","pad":""}, which is 20 bytes. The fill string gets
  // length minus 20 characters, so once padEnvelope adds an empty pad the text is exactly `length`
  // long. For 40 that means 20 x's. `length` must be at least 20.
  const std::size_t empty = nlohmann::json{{"fill", ""}, {"pad", ""}}.dump().size();
  return nlohmann::json{{"fill", std::string(length - empty, 'x')}};
}

// Each row gives the unpadded length, the padded text size and the sealed class. The padded size
// is always the class minus 16: for 40 the pad is 456 spaces, giving 496 bytes, which seal to 512.
// 497 spills into the 1024 class with 1008 bytes of text. The blob adds one leading byte and 32
// more bytes ahead of the sealed part.
TEST(Envelope, PaddingMakesTheSealedSizeAPowerOfTwoFrom512) {
  const Device bob;
  struct Case {
    std::size_t length, padded, sealed;
  };
  const std::vector<Case> cases = {
      {40, 496, 512}, {496, 496, 512}, {497, 1008, 1024}, {1008, 1008, 1024}, {1009, 2032, 2048}};
  for (const auto& c : cases) {
    const std::string text = padEnvelope(objectOfLength(c.length));
    EXPECT_EQ(text.size(), c.padded) << c.length;
    EXPECT_EQ(nlohmann::json::parse(text)["pad"], std::string(c.padded - c.length, ' ')) << c.length;
    const Bytes blob = sealEnvelope(bob.id, bob.dsk.publicKey, text);
    EXPECT_EQ(blob.size(), 1 + 32 + c.sealed) << c.length;
    EXPECT_EQ(openEnvelope(blob, bob.id, bob.dsk.secretKey), text) << c.length;
  }
}

// A message with `body` as a send builds it, with every other field at its longest: 24-character
// usernames, the time with the most digits, the largest chain counters and prekey id, and the
// x3dh header of a session that has not heard back yet. Returns the envelope JSON before padding.
nlohmann::json longestEnvelopeJson(const std::string& body, const Device& from, const Device& to) {
  // The largest 32-bit value, used as the prekey id and both chain counters so their decimal text
  // is as long as possible.
  constexpr auto kMaxCounter = std::numeric_limits<std::uint32_t>::max();
  const X25519KeyPair spk = x25519Generate();
  RatchetSession session =
      x3dhInitiate(from.dsk.secretKey, from.dsk.publicKey, to.dsk.publicKey, spk.publicKey, kMaxCounter);
  // pn and ns are set after initiation so that nextSendHeader and ratchetEncrypt emit the maximal
  // counters.
  session.pn = kMaxCounter;
  session.ns = kMaxCounter;
  // INT64_MIN is the timestamp with the most characters, counting its minus sign. conv is 24
  // characters, matching the longest username mentioned above.
  MessagePayload payload{newMessageId(), std::numeric_limits<std::int64_t>::min(), std::string(24, 'z'), body, {}};
  // The signature covers the header from nextSendHeader, taken before ratchetEncrypt advances the
  // session. That is the same header encryption then places in the message.
  signMessagePayload(payload, from.id, to.id, nextSendHeader(session), from.dsk.secretKey);
  const Envelope envelope{std::string(24, 'z'), std::string(32, 'f'), std::string(32, 'f'), from.id,
                          ratchetEncrypt(session, messagePayloadText(payload)), x3dhHeaderOf(session)};
  return envelopeJson(envelope);
}

TEST(Envelope, TheLongestMessageSealsToTheLargestEnvelopeTheRelayTakes) {
  const Device alice, bob;
  // Control characters are what JSON writes longest: six bytes each.
  const std::string longestBody(kMaxMessageBodySize, '\x01');
  nlohmann::json longest = longestEnvelopeJson(longestBody, alice, bob);
  // The longest allowed body lands exactly on kMaxSealedEnvelopeSize.
  EXPECT_EQ(sealEnvelope(bob.id, bob.dsk.publicKey, padEnvelope(longest)).size(), kMaxSealedEnvelopeSize);
  longest["pad"] = "";
  // The pad is cleared to measure the unpadded JSON. Adding the 16 bytes sealing adds, it must
  // exceed half of (max - 33), the next class down. So the largest class is also the smallest that
  // fits.
  EXPECT_GT(longest.dump().size() + 16, (kMaxSealedEnvelopeSize - 33) / 2) << "the class below would not hold it";

  // One byte more pads to the same class: no envelope size tells 16384 from 16385 bytes, so the
  // sender's length check keeps such a body from being sent, and a receiver refuses it.
  const std::string tooLong(kMaxMessageBodySize + 1, '\x01');
  EXPECT_EQ(sealEnvelope(bob.id, bob.dsk.publicKey, padEnvelope(longestEnvelopeJson(tooLong, alice, bob))).size(),
            kMaxSealedEnvelopeSize);
  // Here the payload is built and signed directly, with no envelope. This shows the body length
  // alone is what readMessagePayload refuses.
  MessagePayload payload{newMessageId(), 1, "alice", tooLong, {}};
  // An arbitrary header, used for both signing and reading, so only the body length can cause the
  // failure.
  const RatchetHeader header{Bytes(32, 1), 0, 0};
  signMessagePayload(payload, alice.id, bob.id, header, alice.dsk.secretKey);
  EXPECT_EQ(errorOf([&] { readMessagePayload(messagePayloadText(payload), alice.id, bob.id, header, alice.dsk.publicKey); }),
            "malformed message");
  // A body twice as long would leave the class, and the relay would refuse its envelope.
  const std::string twice(2 * kMaxMessageBodySize, '\x01');
  EXPECT_GT(sealEnvelope(bob.id, bob.dsk.publicKey, padEnvelope(longestEnvelopeJson(twice, alice, bob))).size(),
            kMaxSealedEnvelopeSize);
}

TEST(Envelope, JsonHasItsKeysInOrderAndReadsBack) {
  const Envelope envelope = sampleEnvelope();
  const std::string text = padEnvelope(envelopeJson(envelope));
  const nlohmann::json json = nlohmann::json::parse(text);
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ct", "from", "from_device", "hdr", "iv", "mb", "pad", "peer", "v", "x3dh"}));
  EXPECT_EQ(text.rfind(R"({"ct":")", 0), 0u);
  // Nested objects are compact and sorted too: dh, then n, then pn, with numbers written in full.
  EXPECT_EQ(json["hdr"].dump(), R"({"dh":")" + base64Encode(envelope.message.header.dh) + R"(","n":4000000000,"pn":3})");
  EXPECT_EQ(json["x3dh"].dump(), R"({"ek":")" + base64Encode(envelope.x3dh->ek) + R"(","ik":")" +
                                     base64Encode(envelope.x3dh->ik) + R"(","spk_id":77})");

  const Envelope read = readEnvelope(text);
  EXPECT_EQ(read.from, envelope.from);
  EXPECT_EQ(read.mailbox, envelope.mailbox);
  EXPECT_EQ(read.peer, envelope.peer);
  EXPECT_EQ(read.fromDevice, envelope.fromDevice);
  EXPECT_EQ(read.message.header.dh, envelope.message.header.dh);
  EXPECT_EQ(read.message.header.pn, 3u);
  EXPECT_EQ(read.message.header.n, 4000000000u);
  EXPECT_EQ(read.message.nonce, envelope.message.nonce);
  EXPECT_EQ(read.message.ct, envelope.message.ct);
  ASSERT_TRUE(read.x3dh);
  EXPECT_EQ(read.x3dh->ik, envelope.x3dh->ik);
  EXPECT_EQ(read.x3dh->ek, envelope.x3dh->ek);
  EXPECT_EQ(read.x3dh->spkId, 77u);

  // Clearing x3dh drops the key from the JSON entirely, not just its value. It reads back as an
  // empty optional.
  Envelope later = envelope;
  later.x3dh.reset();
  EXPECT_FALSE(envelopeJson(later).contains("x3dh"));
  EXPECT_FALSE(readEnvelope(padEnvelope(envelopeJson(later))).x3dh);
}

// The stored init fields are ignored until pendingInit is set. After that, the header copies them
// unchanged.
TEST(Envelope, X3dhHeaderOnlyWhileTheSessionIsPending) {
  RatchetSession session;
  session.initIk = Bytes(32, 1);
  session.initEk = Bytes(32, 2);
  session.initSpkId = 9;
  EXPECT_FALSE(x3dhHeaderOf(session));
  session.pendingInit = true;
  const auto header = x3dhHeaderOf(session);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->ik, session.initIk);
  EXPECT_EQ(header->ek, session.initEk);
  EXPECT_EQ(header->spkId, 9u);
}

// The blob checks before authentication are worked through the rows below. A leading byte of 1, an
// empty blob or 48 bytes count as a format error. 49 bytes with leading byte 2 get as far as
// authentication. A flipped last byte fails authentication, and so does the wrong device.
TEST(Envelope, OpeningRefusesWhatWasNotSealedToThisDevice) {
  const Device bob, carol;
  const Bytes blob = sealEnvelope(bob.id, bob.dsk.publicKey, "{}");
  ASSERT_EQ(openEnvelope(blob, bob.id, bob.dsk.secretKey), "{}");
  const std::string format = "unsealed or unknown envelope format";
  const std::string authentication = "sealed envelope failed authentication";
  Bytes flipped = blob;
  flipped.back() ^= 1;
  Bytes otherVersion = blob;
  otherVersion[0] = 1;
  Bytes of48(48, 0), of49(49, 0);
  of48[0] = of49[0] = 2;
  struct Case {
    std::string name;
    Bytes blob;
    // The device is held by reference; bob and carol outlive the cases vector.
    const Device& device;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"48 bytes", of48, bob, format},
      {"49 bytes", of49, bob, authentication},
      {"empty", {}, bob, format},
      {"version 1", otherVersion, bob, format},
      {"flipped byte", flipped, bob, authentication},
      {"another device", blob, carol, authentication},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf([&c] { openEnvelope(c.blob, c.device.id, c.device.dsk.secretKey); }), c.error) << c.name;
  }
  // The device id is part of what was sealed: the right key under another id does not open.
  EXPECT_EQ(errorOf([&] { openEnvelope(blob, carol.id, bob.dsk.secretKey); }), authentication);
}

// envelopeRecipientKey turns a device's Ed25519 public key into a key that sealEnvelopeTo takes
// directly. The result opens with the ordinary secret key, just like sealEnvelope.
TEST(Envelope, SealingToAKeptKeyOpensTheSameWay) {
  const Device bob, carol;
  const Bytes kept = envelopeRecipientKey(bob.dsk.publicKey);
  const Bytes blob = sealEnvelopeTo(bob.id, kept, "{\"v\":1}");
  EXPECT_EQ(openEnvelope(blob, bob.id, bob.dsk.secretKey), "{\"v\":1}");
  EXPECT_EQ(errorOf([&] { openEnvelope(blob, carol.id, carol.dsk.secretKey); }),
            "sealed envelope failed authentication");
  EXPECT_ANY_THROW(envelopeRecipientKey(Bytes(32, 0)));  // not a point that converts
}

// The optional fourth argument supplies the receiver's own kept key. If it belongs to another
// device, opening fails authentication even though the secret key is right.
TEST(Envelope, OpeningWithTheOwnKeptKeyNeedsTheRightKey) {
  const Device bob, carol;
  const Bytes blob = sealEnvelope(bob.id, bob.dsk.publicKey, "{\"v\":1}");
  EXPECT_EQ(openEnvelope(blob, bob.id, bob.dsk.secretKey, envelopeRecipientKey(bob.dsk.publicKey)), "{\"v\":1}");
  EXPECT_EQ(errorOf([&] {
              openEnvelope(blob, bob.id, bob.dsk.secretKey, envelopeRecipientKey(carol.dsk.publicKey));
            }),
            "sealed envelope failed authentication");
}

// readEnvelope checks the version first, so even a non-object gets the version error. Bad
// usernames, hex ids, key lengths and out-of-range numbers give "malformed envelope". Bad base64
// gives "invalid base64". Rows with an empty error expect nlohmann's own exception for a missing
// or mistyped member.
TEST(Envelope, ReaderNamesWhatIsWrong) {
  const nlohmann::json good = envelopeJson(sampleEnvelope());
  ASSERT_NO_THROW(readEnvelope(good.dump()));
  struct Case {
    std::string name;
    std::function<void(nlohmann::json&)> change;
    std::string error;  // empty: the JSON library's own error
  };
  const std::string version = "unsupported envelope version", malformed = "malformed envelope";
  const std::vector<Case> cases = {
      {"no v", [](nlohmann::json& j) { j.erase("v"); }, version},
      {"v 2", [](nlohmann::json& j) { j["v"] = 2; }, version},
      {"v as text", [](nlohmann::json& j) { j["v"] = "1"; }, version},
      {"not an object", [](nlohmann::json& j) { j = nlohmann::json::array({j}); }, version},
      {"no from", [](nlohmann::json& j) { j.erase("from"); }, malformed},
      {"from not a username", [](nlohmann::json& j) { j["from"] = "Alice"; }, malformed},
      {"from as number", [](nlohmann::json& j) { j["from"] = 5; }, malformed},
      {"no mb", [](nlohmann::json& j) { j.erase("mb"); }, malformed},
      {"mb upper case", [](nlohmann::json& j) { j["mb"] = std::string(32, 'A'); }, malformed},
      {"from_device of 31", [](nlohmann::json& j) { j["from_device"] = std::string(31, 'c'); }, malformed},
      {"x3dh ik of 31 bytes", [](nlohmann::json& j) { j["x3dh"]["ik"] = base64Encode(Bytes(31, 1)); }, malformed},
      {"x3dh without ek", [](nlohmann::json& j) { j["x3dh"].erase("ek"); }, malformed},
      {"x3dh spk_id over 32 bits", [](nlohmann::json& j) { j["x3dh"]["spk_id"] = 4294967296ull; }, malformed},
      {"x3dh as text", [](nlohmann::json& j) { j["x3dh"] = "x"; }, malformed},
      {"n over 32 bits", [](nlohmann::json& j) { j["hdr"]["n"] = 4294967296ull; }, malformed},
      {"no n", [](nlohmann::json& j) { j["hdr"].erase("n"); }, ""},
      {"negative pn", [](nlohmann::json& j) { j["hdr"]["pn"] = -1; }, ""},
      {"no hdr", [](nlohmann::json& j) { j.erase("hdr"); }, ""},
      {"no peer", [](nlohmann::json& j) { j.erase("peer"); }, ""},
      {"iv as number", [](nlohmann::json& j) { j["iv"] = 12; }, ""},
      {"no ct", [](nlohmann::json& j) { j.erase("ct"); }, ""},
      {"ct not base64", [](nlohmann::json& j) { j["ct"] = "###"; }, "invalid base64"},
  };
  for (const auto& c : cases) {
    nlohmann::json json = good;
    c.change(json);
    if (c.error.empty()) {
      // nlohmann::json::exception is the common base of the library's parse, type and range
      // errors, so any of them satisfies these rows.
      EXPECT_THROW(readEnvelope(json.dump()), nlohmann::json::exception) << c.name;
    } else {
      EXPECT_EQ(errorOf([&json] { readEnvelope(json.dump()); }), c.error) << c.name;
    }
  }
  // Text that is not JSON fails in the parser before any envelope check runs.
  EXPECT_THROW(readEnvelope("not json"), nlohmann::json::parse_error);
}

}  // namespace
}  // namespace halyx
