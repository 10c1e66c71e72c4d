// Direct messages between real Cores through the real relay and the SOCKS stand-in: both ways,
// copies to the sender's other computers, message requests from strangers, deliveries out of
// order and twice, devices without prekeys, the length limits, blocks, relay restarts, messages
// held for a changed safety number and messages queued across a restart of the sender.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <functional>

#include "core/core.h"
#include "core/crypto/encoding.h"
#include "core/crypto/random.h"
#include "core/crypto/sign.h"
#include "core/devices/account_fetch.h"
#include "core/devices/device_link.h"
#include "core/messaging/envelope.h"
#include "core/messaging/held_messages.h"
#include "core/messaging/payload.h"
#include "core/messaging/x3dh.h"
#include "core/wire/device_list.h"
#include "support/local_stack.h"
#include "support/people.h"
#include "support/process.h"
#include "support/thrown.h"

namespace halyx::test {
namespace {

using Texts = std::vector<std::string>;

TEST(MessagesEndToEnd, TwoPeopleWriteBothWaysAndEveryOwnComputerKeepsTheWholeConversation) {
  LocalStack stack;
  auto alice = signedUp(stack, "alice");
  // The laptop is linked before bob exists, so it has never seen bob when the first message's copy
  // reaches it.
  auto laptop = linkedDevice(stack, *alice, "alice-laptop");
  auto bob = signedUp(stack, "bob");
  makeFriends(*alice, *bob);

  // The sender's own conversation shows the message as soon as the send returns, before any fetch.
  alice->sendMessage(RelayKind::Duz, "bob", "hello bob", false);
  EXPECT_EQ(textsWith(*alice, "bob"), Texts{"hello bob"});
  bob->fetchMessages(RelayKind::Duz);
  EXPECT_EQ(textsWith(*bob, "alice"), Texts{"hello bob"});
  EXPECT_FALSE(bob->state().conversations.at("alice").messages()[0].outgoing);

  // The laptop did not know bob: the copy adds him and files the message as sent.
  laptop->fetchMessages(RelayKind::Duz);
  // Adding bob comes from the copy of the message alone, with bob's mailbox taken from it.
  ASSERT_NO_THROW(contactOf(*laptop, "bob"));
  EXPECT_EQ(contactOf(*laptop, "bob").mailbox, bob->state().identity.mailbox);
  ASSERT_EQ(textsWith(*laptop, "bob"), Texts{"hello bob"});
  EXPECT_TRUE(laptop->state().conversations.at("bob").messages()[0].outgoing);

  bob->sendMessage(RelayKind::Duz, "alice", "hi alice", false);
  alice->fetchMessages(RelayKind::Duz);
  laptop->fetchMessages(RelayKind::Duz);
  EXPECT_EQ(textsWith(*alice, "bob"), (Texts{"hello bob", "hi alice"}));
  EXPECT_EQ(textsWith(*laptop, "bob"), (Texts{"hello bob", "hi alice"}));

  // The laptop writes too; the desk gets the copy and bob the message, on sessions they hold.
  contactOf(*laptop, "bob").verified = true;
  // The contact the copy created is not verified, and sending to an unverified contact is refused,
  // so it is marked verified by hand first.
  laptop->sendMessage(RelayKind::Duz, "bob", "from my laptop", false);
  alice->fetchMessages(RelayKind::Duz);
  bob->fetchMessages(RelayKind::Duz);
  EXPECT_EQ(textsWith(*alice, "bob").back(), "from my laptop");
  EXPECT_EQ(textsWith(*bob, "alice"), (Texts{"hello bob", "hi alice", "from my laptop"}));
  // After the fetch nothing is left in bob's queue on the relay, so each envelope he read was
  // acknowledged.
  EXPECT_TRUE(queuedEnvelopes(*bob).empty()) << "everything read was acknowledged";

  // What each side stored outlives the program.
  bob.reset();
  auto bobAgain = stack.newCore("bob");
  bobAgain->unlock(pinFor("bob"), "bob");
  EXPECT_EQ(textsWith(*bobAgain, "alice").size(), 3u);
}

TEST(MessagesEndToEnd, AStrangersFirstMessageArrivesAsAMessageRequest) {
  LocalStack stack;
  auto alice = signedUp(stack, "alice");
  auto bob = signedUp(stack, "bob");
  // Bob's contact for alice is not verified, so the plain send below is refused and only the
  // request form goes through.
  befriend(*bob, *alice, false);

  EXPECT_EQ(thrownMessage([&] { bob->sendMessage(RelayKind::Duz, "alice", "Friend request.", false); }),
            "@alice is not verified. Compare safety numbers and mark them verified before sending.");
  bob->sendMessage(RelayKind::Duz, "alice", "Friend request.", true);
  alice->fetchMessages(RelayKind::Duz);

  // Alice had no contact for bob; the message creates one flagged as a request, filled with bob's
  // mailbox and his single device.
  const Contact& request = contactOf(*alice, "bob");
  EXPECT_TRUE(request.request);
  EXPECT_EQ(request.mailbox, bob->state().identity.mailbox);
  EXPECT_EQ(request.devices.size(), 1u);
  EXPECT_EQ(textsWith(*alice, "bob"), Texts{"Friend request."});
  EXPECT_EQ(alertCount(*alice, "Message request from @bob. Accept or decline it here."), 1);
}

TEST(MessagesEndToEnd, DeliveriesOutOfOrderAreReadAndRepeatsAreDropped) {
  LocalStack stack;
  auto alice = signedUp(stack, "alice");
  auto bob = signedUp(stack, "bob");
  makeFriends(*alice, *bob);
  for (const char* text : {"one", "two", "three"}) alice->sendMessage(RelayKind::Duz, "bob", text, false);

  // The relay's queue is read without being consumed: the later poll still finds all three
  // envelopes.
  const std::vector<Bytes> sealed = queuedEnvelopes(*bob);
  ASSERT_EQ(sealed.size(), 3u);
  // The envelopes arrive as third, first, second, yet the conversation lists them in the order
  // sent.
  receiveSealed(*bob, RelayKind::Duz, sealed[2]);
  receiveSealed(*bob, RelayKind::Duz, sealed[0]);
  receiveSealed(*bob, RelayKind::Duz, sealed[1]);
  // Feeding the second envelope again gives exactly one replay alert and no duplicate text.
  receiveSealed(*bob, RelayKind::Duz, sealed[1]);  // the same envelope again
  EXPECT_EQ(textsWith(*bob, "alice"), (Texts{"one", "two", "three"}));
  const std::string replay = "Rejected a message via Skyhold: decryption failed (tampered, replayed, or unknown session)";
  EXPECT_EQ(alertCount(*bob, replay), 1);
  // The relay still holds all three: the poll reads them as the replays they now are.
  bob->fetchMessages(RelayKind::Duz);
  EXPECT_EQ(alertCount(*bob, replay), 4);
  EXPECT_EQ(textsWith(*bob, "alice"), (Texts{"one", "two", "three"}));

  // A resend of a message that already arrived (same id, new ratchet step) is dropped silently.
  const StoredMessage first = alice->state().conversations.at("bob").messages()[0];
  // Resending with the first message's id and timestamp makes a new envelope for a message bob
  // already has.
  alice->sendMessageAs(RelayKind::Duz, "bob", "one", false, first.id, first.ts);
  const std::size_t alertsBefore = bob->state().alerts.size();
  bob->fetchMessages(RelayKind::Duz);
  EXPECT_EQ(textsWith(*bob, "alice"), (Texts{"one", "two", "three"}));
  // The resend adds neither a text nor an alert, and it is still acknowledged, leaving the queue
  // empty.
  EXPECT_EQ(bob->state().alerts.size(), alertsBefore);
  EXPECT_TRUE(queuedEnvelopes(*bob).empty());
}

TEST(MessagesEndToEnd, ADeviceWithoutPrekeyIsSkippedAndTheOthersStillReceive) {
  LocalStack stack;
  auto alice = signedUp(stack, "alice");
  auto bob = signedUp(stack, "bob");
  // The false argument leaves the laptop without a prekey on the relay, as the skip alert below
  // shows.
  auto bobLaptop = linkedDevice(stack, *bob, "bob-laptop", false);
  makeFriends(*alice, *bob);
  const std::string laptopId = bobLaptop->state().identity.deviceId;

  alice->sendMessage(RelayKind::Duz, "bob", "to your desk", false);
  // The device without a prekey is skipped with one alert naming its grouped id, and the send
  // still reaches bob's other device.
  EXPECT_EQ(alertCount(*alice, "No prekey for device " + groupedDeviceId(laptopId) + "; skipped."), 1);
  bob->fetchMessages(RelayKind::Duz);
  EXPECT_EQ(textsWith(*bob, "alice"), Texts{"to your desk"});
}

TEST(MessagesEndToEnd, ADeviceRevokedSinceTheLastReadIsReportedAndTheContactReadAgain) {
  LocalStack stack;
  auto alice = signedUp(stack, "alice");
  auto bob = signedUp(stack, "bob");
  auto bobLaptop = linkedDevice(stack, *bob, "bob-laptop");
  makeFriends(*alice, *bob);
  ASSERT_EQ(contactOf(*alice, "bob").devices.size(), 2u);

  // Bob revokes the laptop after alice has already read his two devices.
  revokeDevice(*bob, bobLaptop->state().identity.deviceId);
  alice->sendMessage(RelayKind::Duz, "bob", "who is still there?", false);
  // The send reports the stale device list once and resets lastFetched to 0, so bob's devices are
  // read again on the next send.
  EXPECT_EQ(alertCount(*alice, "Some of @bob's devices are no longer registered on Skyhold."), 1);
  EXPECT_EQ(contactOf(*alice, "bob").lastFetched, 0) << "the next send reads bob's devices again";
  bob->fetchMessages(RelayKind::Duz);
  EXPECT_EQ(textsWith(*bob, "alice"), Texts{"who is still there?"});

  // This second send reads bob's devices again, finds only one, and raises no further alert.
  alice->sendMessage(RelayKind::Duz, "bob", "just you", false);
  EXPECT_EQ(contactOf(*alice, "bob").devices.size(), 1u);
  EXPECT_EQ(alertCount(*alice, "Some of @bob's devices are no longer registered on Skyhold."), 1);
}

TEST(MessagesEndToEnd, AFullQueueKeepsTheNewestAndTellsTheReaderHowManyWereDropped) {
  // The relay keeps at most three messages per device queue.
  LocalStack stack({"--signup-bits", "6", "--queue-messages", "3"});
  auto alice = signedUp(stack, "alice");
  auto bob = signedUp(stack, "bob");
  makeFriends(*alice, *bob);

  for (const char* text : {"1", "2", "3", "4", "5"}) alice->sendMessage(RelayKind::Duz, "bob", text, false);
  bob->fetchMessages(RelayKind::Duz);
  // Five were sent to a queue of three, so the oldest 5 - 3 = 2 are dropped and the dropped count
  // is reported once.
  EXPECT_EQ(textsWith(*bob, "alice"), (Texts{"3", "4", "5"}));
  EXPECT_EQ(alertCount(*bob, "Skyhold dropped 2 older messages to this device because its queue was full."), 1);
}

TEST(MessagesEndToEnd, TheLengthLimitsHoldAtTheirEdges) {
  LocalStack stack;
  auto alice = signedUp(stack, "alice");
  auto bob = signedUp(stack, "bob");
  makeFriends(*alice, *bob);

  // The longest message, of characters JSON escapes, makes the largest envelope there is.
  const std::string longest(16384, '\x01');
  alice->sendMessage(RelayKind::Duz, "bob", longest, false);
  bob->fetchMessages(RelayKind::Duz);
  ASSERT_EQ(textsWith(*bob, "alice").size(), 1u);
  EXPECT_EQ(textsWith(*bob, "alice")[0], longest);

  struct Case {
    std::string text;
    bool isRequest;
    const char* error;
  };
  // One byte over the message limit, an empty message, and a request over the request limit: each
  // must be refused with its own message.
  const Case cases[] = {{std::string(16385, 'x'), false, "message must be 1-16384 bytes"},
                        {"", false, "message must be 1-16384 bytes"},
                        {std::string(201, 'x'), true, "That request is too long."}};
  for (const Case& c : cases) {
    EXPECT_EQ(thrownMessage([&] { alice->sendMessage(RelayKind::Duz, "bob", c.text, c.isRequest); }), c.error);
  }
  // Queuing obeys the same length limit, and the refusal leaves nothing in the outbox.
  EXPECT_THROW(alice->queueMessage(RelayKind::Duz, "bob", std::string(16385, 'x')), std::runtime_error);
  EXPECT_TRUE(alice->state().outbox.empty());
}

TEST(MessagesEndToEnd, AMessageFromABlockedContactIsDroppedAndAcknowledged) {
  LocalStack stack;
  auto alice = signedUp(stack, "alice");
  auto bob = signedUp(stack, "bob");
  makeFriends(*alice, *bob);
  contactOf(*alice, "bob").blocked = true;
  // Saved so the block is part of the stored account before bob sends.
  alice->save();
  const std::size_t alertsBefore = alice->state().alerts.size();

  bob->sendMessage(RelayKind::Duz, "alice", "let me in", false);
  alice->fetchMessages(RelayKind::Duz);
  // The blocked contact's message shows no text and no alert, yet it is acknowledged, so the relay
  // does not hand it out again.
  EXPECT_TRUE(textsWith(*alice, "bob").empty());
  EXPECT_EQ(alice->state().alerts.size(), alertsBefore);
  EXPECT_TRUE(queuedEnvelopes(*alice).empty());
  // Alice cannot send to a contact she blocked either.
  EXPECT_EQ(thrownMessage([&] { alice->sendMessage(RelayKind::Duz, "bob", "no", false); }), "@bob is blocked");
}

TEST(MessagesEndToEnd, ARelayRestartBetweenSendAndFetchLosesNothing) {
  LocalStack stack;
  auto alice = signedUp(stack, "alice");
  auto bob = signedUp(stack, "bob");
  makeFriends(*alice, *bob);

  alice->sendMessage(RelayKind::Duz, "bob", "before the restart", false);
  // The restart falls between send and fetch, so the message must have been kept by the relay
  // beyond its process memory.
  stack.relay().restart();
  bob->fetchMessages(RelayKind::Duz);
  EXPECT_EQ(textsWith(*bob, "alice"), Texts{"before the restart"});
}

TEST(MessagesEndToEnd, MessagesHeldForAChangedSafetyNumberArriveOnceTheNewKeyIsAdopted) {
  LocalStack stack;
  auto alice = signedUp(stack, "alice");
  auto bob = signedUp(stack, "bob");
  makeFriends(*alice, *bob);
  // Alice's copy of bob as if a relay had served bob's list under a key she did not know: she
  // remembers another key and holds his real list as pending.
  Contact& atAlice = contactOf(*alice, "bob");
  // Bob's real list goes into pendingList, while aik is replaced by a key that is not his, so
  // incoming messages look signed by a changed identity.
  atAlice.pendingList = bob->state().identity.myList;
  atAlice.pendingRelay = "Skyhold";
  atAlice.keyChanged = true;
  atAlice.aik = Bytes(32, 0x07);
  // Saved so the changed-key state is what the restarted Core below reads back.
  alice->save();

  bob->sendMessage(RelayKind::Duz, "alice", "are you there?", false);
  bob->sendMessage(RelayKind::Duz, "alice", "still me", false);
  // Both messages are held, not shown, each with its own alert, and both are acknowledged on the
  // relay.
  alice->fetchMessages(RelayKind::Duz);
  EXPECT_TRUE(textsWith(*alice, "bob").empty());
  EXPECT_EQ(alice->state().held.at("bob").size(), 2u);
  EXPECT_EQ(alertCount(*alice, "Rejected a message via Skyhold: held: safety number with @bob changed; verify first"),
            2);
  EXPECT_TRUE(queuedEnvelopes(*alice).empty());

  // Held messages are part of the account: they survive a restart.
  alice.reset();
  alice = stack.newCore("alice");
  alice->unlock(pinFor("alice"), "alice");
  // Accepting bob's new key releases both held messages in the order they came, clears the held
  // entry and the changed-key flag, and leaves bob unverified.
  alice->acceptNewIdentityKey("bob");
  EXPECT_EQ(textsWith(*alice, "bob"), (Texts{"are you there?", "still me"}));
  EXPECT_FALSE(alice->state().held.contains("bob"));
  EXPECT_FALSE(contactOf(*alice, "bob").verified);
  EXPECT_FALSE(contactOf(*alice, "bob").keyChanged);

  // Once compared again, the conversation goes on both ways.
  alice->setVerified("bob", true);
  alice->sendMessage(RelayKind::Duz, "bob", "yes, verified you", false);
  bob->fetchMessages(RelayKind::Duz);
  EXPECT_EQ(textsWith(*bob, "alice").back(), "yes, verified you");
}

TEST(MessagesEndToEnd, AQueuedMessageSurvivesARestartOfTheSenderAndGoesOnce) {
  LocalStack stack;
  auto alice = signedUp(stack, "alice");
  auto bob = signedUp(stack, "bob");
  // Alice's contact for bob is left unverified, so the queued message cannot go yet.
  befriend(*alice, *bob, false);
  befriend(*bob, *alice);

  // Unlike sendMessage, queueMessage keeps the refused message in the outbox with the reason
  // instead of throwing.
  alice->queueMessage(RelayKind::Duz, "bob", "wait for me");
  ASSERT_EQ(alice->state().outbox.size(), 1u);
  const std::string refusal =
      "@bob is not verified. Compare safety numbers and mark them verified before sending.";
  EXPECT_EQ(alice->state().outbox[0].error, refusal);
  // Every fetch retries the outbox; two retries with the same refusal still give a single alert.
  alice->fetchMessages(RelayKind::Duz);
  alice->fetchMessages(RelayKind::Duz);
  EXPECT_EQ(alertCount(*alice, refusal), 1) << "one alert per message and reason";

  // The outbox entry is read back after a restart with its text.
  alice.reset();
  alice = stack.newCore("alice");
  alice->unlock(pinFor("alice"), "alice");
  ASSERT_EQ(alice->state().outbox.size(), 1u);
  EXPECT_EQ(alice->state().outbox[0].text, "wait for me");
  // Once bob is verified, the next fetch sends the queued message, empties the outbox and files it
  // as sent.
  contactOf(*alice, "bob").verified = true;
  alice->fetchMessages(RelayKind::Duz);
  EXPECT_TRUE(alice->state().outbox.empty());
  EXPECT_EQ(textsWith(*alice, "bob"), Texts{"wait for me"});

  bob->fetchMessages(RelayKind::Duz);
  EXPECT_EQ(textsWith(*bob, "alice"), Texts{"wait for me"});
}

TEST(MessagesEndToEnd, ASenderKilledOnceTheRelayStoredItsMessageSendsItOnceAfterARestart) {
  LocalStack stack({"--signup-bits", "6"}, true);
  auto alice = signedUp(stack, "alice");
  auto bob = signedUp(stack, "bob");
  makeFriends(*alice, *bob);
  // Alice's Core is dropped so that only the spawned sender process acts as her until it is
  // killed.
  alice.reset();

  // The message's sealed envelope makes its POST far larger than any other call the sender makes,
  // so the answer held is the one to the POST: the relay has stored the message by then.
  const std::string text(10000, 'k');
  // Answers to requests above 12000 bytes are held by the front, so the sender never hears back
  // from the relay about the POST carrying the 10000-character message.
  stack.front().holdAnswersAfter(12000);
  const AppConfig config = stack.profile("alice");
  const RelayEndpoint& relay = config.relay(RelayKind::Duz);
  const SecretBytes pin = pinFor("alice");
  // The sender is a separate executable given alice's profile directory, the relay's URL, signing
  // key, CA file and SOCKS address, her handle and PIN, the recipient and the text.
  SpawnedProcess sender({HALYX_QUEUE_SENDER_EXECUTABLE, stack.profileDir("alice").string(), relay.url,
                         relay.signingKey, relay.caFile, relay.torSocks, "alice", std::string(pin.begin(), pin.end()),
                         "bob", text},
                        cleanEnvironment());
  // Waits up to 60 seconds for the held answer; only then has the relay stored the message.
  ASSERT_TRUE(stack.front().waitForHeldAnswer(std::chrono::seconds(60)));
  ::kill(sender.pid(), SIGKILL);
  sender.readToEnd();
  // The front stops holding answers, so the calls below go through.
  stack.front().holdNothing();

  alice = stack.newCore("alice");
  alice->unlock(pinFor("alice"), "alice");
  ASSERT_EQ(alice->state().outbox.size(), 1u) << "the message was kept before it left";
  EXPECT_TRUE(textsWith(*alice, "bob").empty());
  // The restarted Core sends the kept outbox entry again, so the relay now holds two copies of the
  // message for bob.
  alice->fetchMessages(RelayKind::Duz);
  EXPECT_TRUE(alice->state().outbox.empty());
  EXPECT_EQ(textsWith(*alice, "bob"), Texts{text});

  const std::size_t alertsBefore = bob->state().alerts.size();
  // Bob reads both copies; the second has the same message id and is dropped without a text or an
  // alert.
  bob->fetchMessages(RelayKind::Duz);
  EXPECT_EQ(textsWith(*bob, "alice"), Texts{text}) << "both copies arrived; the second is the same message";
  EXPECT_EQ(bob->state().alerts.size(), alertsBefore);
}

// A first message from `sender`'s device to `receiver`'s, built by hand so that one part of it can
// be bent: the payload before it is signed, after it is signed, or the envelope itself.
struct Bends {
  // Each stage defaults to a no-op, so a Bends with one stage set leaves the other two untouched,
  // and Bends{} yields an unbent, valid envelope.
  std::function<void(MessagePayload&)> beforeSigning = [](MessagePayload&) {};
  std::function<void(MessagePayload&)> afterSigning = [](MessagePayload&) {};
  std::function<void(nlohmann::json&)> envelope = [](nlohmann::json&) {};
};

// Each of these helpers sets exactly one stage and leaves the other two as no-ops.
Bends bentEnvelope(std::function<void(nlohmann::json&)> bend) {
  Bends bends;
  bends.envelope = std::move(bend);
  return bends;
}

Bends bentBeforeSigning(std::function<void(MessagePayload&)> bend) {
  Bends bends;
  bends.beforeSigning = std::move(bend);
  return bends;
}

Bends bentAfterSigning(std::function<void(MessagePayload&)> bend) {
  Bends bends;
  bends.afterSigning = std::move(bend);
  return bends;
}

// The envelope is built the way a real first message is: an X3DH session from the sender's device
// keys to the receiver's device key and first signed prekey, a signed payload, then the
// ratchet-encrypted payload text in the envelope JSON.
std::string forgedEnvelope(const Core& sender, const Core& receiver, const Bends& bends) {
  const Identity& from = sender.state().identity;
  const Identity& to = receiver.state().identity;
  // Only the receiver's first signed prekey is used; the "old prekey" case swaps its id in the
  // envelope instead.
  const SignedPrekey& spk = to.spks.front();
  RatchetSession session = x3dhInitiate(from.dskPriv, from.dskPub, to.dskPub, spk.publicKey, spk.id);
  MessagePayload payload{newMessageId(), nowMillis(), to.handle, "forged", {}};
  // Bends here are covered by the signature, so the receiver must reject them on their content;
  // bends after signing break the signature.
  bends.beforeSigning(payload);
  // The signature is given both device ids and the session's next send header along with the
  // payload.
  signMessagePayload(payload, from.deviceId, to.deviceId, nextSendHeader(session), from.dskPriv);
  bends.afterSigning(payload);
  const Envelope envelope{from.handle, from.mailbox, to.mailbox, from.deviceId,
                          ratchetEncrypt(session, messagePayloadText(payload)), x3dhHeaderOf(session)};
  nlohmann::json json = envelopeJson(envelope);
  // Envelope bends change only the outer JSON, after encryption, so they test the receiver's
  // checks of the envelope fields.
  bends.envelope(json);
  return json.dump();
}

TEST(MessagesEndToEnd, ForgedAndMalformedEnvelopesAreRefusedWithTheirReason) {
  LocalStack stack;
  auto alice = signedUp(stack, "alice");
  auto bob = signedUp(stack, "bob");
  auto carol = signedUp(stack, "carol");
  makeFriends(*alice, *bob);
  // A key from a fixed seed: a valid Ed25519 key that is not bob's device key.
  const Bytes otherKey = ed25519FromSeed(Bytes(32, 0x11)).publicKey;

  struct Case {
    const char* name;
    Bends bends;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"version", bentEnvelope([](nlohmann::json& e) { e["v"] = 2; }), "unsupported envelope version"},
      {"device id", bentEnvelope([](nlohmann::json& e) { e["from_device"] = "XYZ"; }), "malformed envelope"},
      {"other addressee", bentBeforeSigning([](MessagePayload& p) { p.conv = "carol"; }),
       "message was addressed to a different account"},
      {"changed text", bentAfterSigning([](MessagePayload& p) { p.body = "changed"; }), "sender signature INVALID"},
      {"too long", bentBeforeSigning([](MessagePayload& p) { p.body = std::string(16385, 'x'); }),
       "malformed message"},
      {"x3dh key", bentEnvelope([&](nlohmann::json& e) { e["x3dh"]["ik"] = base64Encode(otherKey); }),
       "X3DH identity key does not match signed device key"},
      {"old prekey", bentEnvelope([](nlohmann::json& e) { e["x3dh"]["spk_id"] = 999; }),
       "message uses an expired prekey"},
      {"no x3dh", bentEnvelope([](nlohmann::json& e) { e.erase("x3dh"); }),
       "decryption failed (tampered, replayed, or unknown session)"},
      {"own unknown device",
       bentEnvelope([&](nlohmann::json& e) {
          // The envelope claims alice's own mailbox and a random device id, so it reads as a copy
          // from one of her devices that her signed list does not name.
          e["mb"] = alice->state().identity.mailbox;
          e["from_device"] = randomHex(16);
        }),
       "message from a device not in your account's signed device list"},
  };
  // Every case builds a fresh envelope from bob to alice, so no case leaves a session or message
  // behind for the next one.
  for (const Case& c : cases) {
    EXPECT_EQ(thrownMessage([&] { alice->processEnvelope(RelayKind::Duz, forgedEnvelope(*bob, *alice, c.bends)); }),
              c.error)
        << c.name;
  }
  // No case stored a text.
  EXPECT_TRUE(textsWith(*alice, "bob").empty());
  // Bends{} is the control case: with all three stages as no-ops the envelope must be accepted and
  // its text filed.
  EXPECT_EQ(thrownMessage([&] { alice->processEnvelope(RelayKind::Duz, forgedEnvelope(*bob, *alice, Bends{})); }), "");
  EXPECT_EQ(textsWith(*alice, "bob"), Texts{"forged"}) << "the unbent envelope is a good message";

  // A stranger's envelope must carry the username its account signed.
  const Bends impostor = bentEnvelope([](nlohmann::json& e) { e["from"] = "mallory"; });
  // Carol has no contact for bob, so the envelope comes from a stranger; naming another user than
  // the one bob's account signed is refused.
  EXPECT_EQ(thrownMessage([&] { carol->processEnvelope(RelayKind::Duz, forgedEnvelope(*bob, *carol, impostor)); }),
            "That message did not come from the account's username.");
  // The refused stranger's envelope leaves no request contact behind.
  EXPECT_TRUE(carol->state().contacts.empty()) << "no request from a message that did not prove its sender";
}

}  // namespace
}  // namespace halyx::test
