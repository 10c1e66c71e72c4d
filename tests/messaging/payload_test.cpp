/*
 * Tests the signed message payload across a full send and receive. The sender signs the payload
 * over both device ids and the ratchet header encryption will use, then encrypts it, wraps it in a
 * padded envelope and seals it to one device. The receiver opens and reads the envelope and starts
 * a session from the x3dh header when it has none. It then decrypts and verifies. Other tests
 * cover the exact signed text and refusal of any changed, oversized or malformed member.
 */
#include "core/messaging/payload.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/crypto/encoding.h"
#include "core/crypto/sign.h"
#include "core/messaging/envelope.h"
#include "core/messaging/signed_prekeys.h"
#include "core/messaging/x3dh.h"
#include "core/wire/device_list.h"

namespace halyx {
namespace {

// Adds a signed prekey with id 1, which x3dhInitiate targets through the 1 passed as its last
// argument in the tests below.
struct Device {
  Ed25519KeyPair dsk = ed25519Generate();
  std::string id = deviceIdFromKey(dsk.publicKey);
  SignedPrekey spk = makeSignedPrekey(1, 1700000000000);
};

std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "<no error>";
}

// Fields are id, timestamp in ms, conversation, body and an empty signature that
// signMessagePayload fills in.
MessagePayload samplePayload() { return MessagePayload{newMessageId(), 1700000000123, "bob", "hello bob", {}}; }

// One message from Alice's device to one of Bob's, built in the order a sender uses: sign over
// the header encryption will use, encrypt the payload, wrap it in a padded envelope, seal it.
Bytes sendTo(RatchetSession& session, const Device& from, const Device& to, MessagePayload payload) {
  // nextSendHeader must come before ratchetEncrypt. Encrypting advances the session, and a header
  // taken afterwards would not match the one in the message.
  signMessagePayload(payload, from.id, to.id, nextSendHeader(session), from.dsk.secretKey);
  Envelope envelope{"alice", std::string(32, 'a'), std::string(32, 'b'), from.id,
                    ratchetEncrypt(session, messagePayloadText(payload)), x3dhHeaderOf(session)};
  return sealEnvelope(to.id, to.dsk.publicKey, padEnvelope(envelopeJson(envelope)));
}

struct Received {
  Envelope envelope;
  MessagePayload payload;
};

// The receiving side of sendTo, starting the session from the x3dh header when there is none.
Received receive(std::optional<RatchetSession>& session, const Device& own, const Device& sender, ByteView blob) {
  Envelope envelope = readEnvelope(openEnvelope(blob, own.id, own.dsk.secretKey));
  if (!session) {
    // Only the first message starts a session, and it relies on that envelope carrying an x3dh
    // header.
    session = x3dhRespond(own.dsk.secretKey, own.dsk.publicKey, envelope.x3dh->ik, own.spk, envelope.x3dh->ek);
  }
  const auto plaintext = ratchetDecrypt(*session, envelope.message);
  if (!plaintext) throw std::runtime_error("does not decrypt");
  // Verification uses the device ids and header from this delivery. A payload replayed under
  // another header or between other devices fails.
  MessagePayload payload = readMessagePayload(*plaintext, envelope.fromDevice, own.id, envelope.message.header,
                                              sender.dsk.publicKey);
  return Received{std::move(envelope), std::move(payload)};
}

// Two rounds without a reply: the second message still carries the x3dh header naming Alice's
// identity key, because the sender's session remains pending.
TEST(MessagePayload, TravelsFromSenderToReceiverThroughEveryLayer) {
  const Device alice, bob;
  RatchetSession sender = x3dhInitiate(alice.dsk.secretKey, alice.dsk.publicKey, bob.dsk.publicKey, bob.spk.publicKey, 1);
  std::optional<RatchetSession> receiver;
  const MessagePayload sent = samplePayload();
  for (int i = 0; i < 2; ++i) {
    const Received got = receive(receiver, bob, alice, sendTo(sender, alice, bob, sent));
    EXPECT_EQ(got.envelope.from, "alice");
    EXPECT_EQ(got.envelope.fromDevice, alice.id);
    ASSERT_TRUE(got.envelope.x3dh);
    EXPECT_EQ(got.envelope.x3dh->ik, alice.dsk.publicKey);
    EXPECT_EQ(got.payload.id, sent.id);
    EXPECT_EQ(got.payload.ts, sent.ts);
    EXPECT_EQ(got.payload.conv, "bob");
    EXPECT_EQ(got.payload.body, "hello bob");
  }
}

TEST(MessagePayload, SameMessageToTwoDevicesGivesTwoBlobsWithOneId) {
  const Device alice, bob1, bob2;
  RatchetSession to1 = x3dhInitiate(alice.dsk.secretKey, alice.dsk.publicKey, bob1.dsk.publicKey, bob1.spk.publicKey, 1);
  RatchetSession to2 = x3dhInitiate(alice.dsk.secretKey, alice.dsk.publicKey, bob2.dsk.publicKey, bob2.spk.publicKey, 1);
  const MessagePayload payload = samplePayload();
  const Bytes blob1 = sendTo(to1, alice, bob1, payload);
  const Bytes blob2 = sendTo(to2, alice, bob2, payload);
  // Bytes 1 to 32 of each blob differ even though the payload is the same.
  EXPECT_NE(Bytes(blob1.begin() + 1, blob1.begin() + 33), Bytes(blob2.begin() + 1, blob2.begin() + 33));
  std::optional<RatchetSession> at1, at2;
  EXPECT_EQ(receive(at1, bob1, alice, blob1).payload.id, payload.id);
  EXPECT_EQ(receive(at2, bob2, alice, blob2).payload.id, payload.id);
  // Each blob opens only on the device it was sealed to.
  EXPECT_EQ(errorOf([&] { openEnvelope(blob1, bob2.id, bob2.dsk.secretKey); }), "sealed envelope failed authentication");
}

// Expected layout: a fixed prefix line, then sender and receiver ids, then the dh key in hex. The
// counters follow on the same line as two eight-digit hex fields, so 2 and 3 become
// 0000000200000003. After that come the id, the decimal timestamp, the conversation and the raw
// body, keeping its own newline.
TEST(MessagePayload, SignedTextIsTheLinesOfTheMessage) {
  const MessagePayload payload{"0123456789abcdef0123456789abcdef", -5, "bob", "two\nlines", {}};
  const RatchetHeader header{Bytes(32, 0x11), 2, 3};
  const SecretBytes text = messageSignedText(payload, "from", "to", header);
  EXPECT_EQ(std::string(text.begin(), text.end()),
            "HalyxDM:message:v1\nfrom\nto\n" + hexEncode(Bytes(32, 0x11)) +
                "0000000200000003\n0123456789abcdef0123456789abcdef\n-5\nbob\ntwo\nlines");
}

// Each case changes one member of the signed JSON, or reads with other device ids or another
// header. All of them must fail the signature check with the same message as a valid one would
// pass.
TEST(MessagePayload, AnythingChangedAfterSigningIsRefused) {
  const Device alice, bob, carol;
  const RatchetHeader header{Bytes(32, 0x22), 0, 4};
  MessagePayload signed_ = samplePayload();
  signMessagePayload(signed_, alice.id, bob.id, header, alice.dsk.secretKey);
  const std::string invalid = "sender signature INVALID";
  struct Case {
    std::string name;
    std::function<void(nlohmann::json&)> alter;
    std::string fromDevice, toDevice;
    RatchetHeader header;
    std::string error;
  };
  const auto keep = [](nlohmann::json&) {};
  const std::vector<Case> cases = {
      {"as signed", keep, alice.id, bob.id, header, "<no error>"},
      {"ts", [](nlohmann::json& j) { j["ts"] = 1700000000124; }, alice.id, bob.id, header, invalid},
      {"body", [](nlohmann::json& j) { j["body"] = "hello bob!"; }, alice.id, bob.id, header, invalid},
      {"conv", [](nlohmann::json& j) { j["conv"] = "carol"; }, alice.id, bob.id, header, invalid},
      {"id", [](nlohmann::json& j) { j["id"] = newMessageId(); }, alice.id, bob.id, header, invalid},
      {"sig not base64", [](nlohmann::json& j) { j["sig"] = "!"; }, alice.id, bob.id, header, invalid},
      {"another receiving device", keep, alice.id, carol.id, header, invalid},
      {"another sending device", keep, carol.id, bob.id, header, invalid},
      {"another header", keep, alice.id, bob.id, RatchetHeader{Bytes(32, 0x22), 0, 5}, invalid},
  };
  for (const auto& c : cases) {
    nlohmann::json json = nlohmann::json::parse(messagePayloadText(signed_));
    c.alter(json);
    const std::string text = json.dump();
    EXPECT_EQ(errorOf([&] { readMessagePayload(text, c.fromDevice, c.toDevice, c.header, alice.dsk.publicKey); }),
              c.error)
        << c.name;
  }
  const SecretBytes text = messagePayloadText(signed_);
  // The payload is untouched here, but it is checked against carol's public key instead of
  // alice's.
  EXPECT_EQ(errorOf([&] { readMessagePayload(text, alice.id, bob.id, header, carol.dsk.publicKey); }), invalid);
}

// These payloads carry valid signatures, so only the content rules refuse them. A body of 16384
// bytes passes and 16385 fails. An upper-case or two-character conversation name fails too.
TEST(MessagePayload, SignedButMalformedMessagesAreRefused) {
  const Device alice, bob;
  const RatchetHeader header{Bytes(32, 0x33), 1, 2};
  struct Case {
    std::string name;
    std::string conv, body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"16384 bytes", "bob", std::string(16384, 'x'), "<no error>"},
      {"16385 bytes", "bob", std::string(16385, 'x'), "malformed message"},
      {"conv upper case", "Bob", "hi", "malformed message"},
      {"conv too short", "bo", "hi", "malformed message"},
  };
  for (const auto& c : cases) {
    MessagePayload payload{newMessageId(), 1, c.conv, c.body, {}};
    signMessagePayload(payload, alice.id, bob.id, header, alice.dsk.secretKey);
    const SecretBytes text = messagePayloadText(payload);
    EXPECT_EQ(errorOf([&] { readMessagePayload(text, alice.id, bob.id, header, alice.dsk.publicKey); }), c.error)
        << c.name;
  }
}

// A signed payload serializes as compact JSON with sorted keys. A missing member leaves a nlohmann
// exception, while a member of the wrong type, here an array, gives "malformed message".
TEST(MessagePayload, MissingOrMistypedMembers) {
  const Device alice, bob;
  const RatchetHeader header{Bytes(32, 0x44), 0, 0};
  MessagePayload payload = samplePayload();
  signMessagePayload(payload, alice.id, bob.id, header, alice.dsk.secretKey);
  const nlohmann::json good = nlohmann::json::parse(messagePayloadText(payload));
  EXPECT_EQ(good.dump(), R"({"body":"hello bob","conv":"bob","id":")" + payload.id +
                             R"(","sig":")" + base64Encode(payload.sig) + R"(","ts":1700000000123})");
  const auto read = [&](const std::string& text) {
    readMessagePayload(text, alice.id, bob.id, header, alice.dsk.publicKey);
  };
  for (const char* name : {"id", "ts", "conv", "body", "sig"}) {
    nlohmann::json json = good;
    json.erase(name);
    EXPECT_THROW(read(json.dump()), nlohmann::json::exception) << name;
    json[name] = nlohmann::json::array();
    EXPECT_EQ(errorOf([&] { read(json.dump()); }), "malformed message") << name;
  }
  EXPECT_THROW(read("[1]"), nlohmann::json::exception);
  EXPECT_THROW(read("{"), nlohmann::json::parse_error);
}

}  // namespace
}  // namespace halyx
