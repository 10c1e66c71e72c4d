// relay_messages_test.cpp: the relay's message queues, driven in-process on a real SQLite store
// with a clock the test moves: who may post, read and acknowledge, what a post stores when some of
// its devices are unknown or revoked, malformed and oversized posts, full queues, retention, the
// size of one page and the queue of a revoked device.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/crypto/encoding.h"
#include "core/crypto/random.h"
#include "core/messaging/envelope.h"
#include "in_process_relay.h"

namespace halyx::test {
namespace {

// Twenty minutes in milliseconds. It is the last member of the policy and sets how long a queued
// entry lives.
constexpr std::int64_t kRetentionMs = 20 * 60 * 1000;

// A blob of `size` bytes whose bytes all read `fill`, in base64.
std::string blobOf(std::size_t size, std::uint8_t fill) { return base64Encode(Bytes(size, fill)); }

// Entries keep the order given, so a test can control arrival order inside one post.
std::string postBody(const std::vector<std::pair<std::string, std::string>>& entries) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [to, blob] : entries) list.push_back({{"to", to}, {"blob", blob}});
  return nlohmann::json{{"messages", std::move(list)}}.dump();
}

std::string ackBody(const std::vector<std::string>& ids) { return nlohmann::json{{"ids", ids}}.dump(); }

// The "id" and "blob" texts of a fetched page, in order.
std::vector<std::string> idsOf(const TunnelAnswer& answer) {
  std::vector<std::string> ids;
  for (const auto& entry : field(answer, "messages")) ids.push_back(entry.at("id").get<std::string>());
  return ids;
}
std::vector<std::string> blobsOf(const TunnelAnswer& answer) {
  std::vector<std::string> blobs;
  for (const auto& entry : field(answer, "messages")) blobs.push_back(entry.at("blob").get<std::string>());
  return blobs;
}

class RelayMessages : public InProcessRelay {
 protected:
  // queueMessages and queueBytes cap each device's queue, with defaults of 2000 entries and 256
  // MiB. SmallQueues shrinks both.
  explicit RelayMessages(std::size_t queueMessages = 2000, std::size_t queueBytes = 256 * 1024 * 1024)
      : InProcessRelay(RelayPolicy{kAuthority, 2, 3600 * 1000, 1000, 5, 3600 * 1000, queueMessages, queueBytes,
                               kRetentionMs}) {}

  TunnelAnswer call(const std::string& method, const std::string& path, const std::string& body,
                    const std::string& token) {
    return inner()(method, path, body, token);
  }
  // Publishes the account with all its devices and returns a token of each.
  std::vector<std::string> signUpAll(const TestAccount& account) {
    // signUp supplies the token of device 0. The other devices then ask in index order, so
    // tokens[i] always belongs to deviceId(i).
    std::vector<std::string> tokens{signUp(account)};
    for (std::size_t i = 1; i < account.devices.size(); ++i) {
      tokens.push_back(tokenOf(requestToken(inner(), kAuthority, account, static_cast<int>(i))));
    }
    return tokens;
  }
  TunnelAnswer post(const std::string& token, const std::vector<std::pair<std::string, std::string>>& entries) {
    return call("POST", "/v1/messages", postBody(entries), token);
  }
  TunnelAnswer fetch(const std::string& token) { return call("GET", "/v1/messages", "", token); }
  TunnelAnswer ack(const std::string& token, const std::vector<std::string>& ids) {
    return call("POST", "/v1/messages/ack", ackBody(ids), token);
  }
};

TEST_F(RelayMessages, ADeliveryReachesOnlyItsDeviceInArrivalOrder) {
  const TestAccount alice("alice", 2);
  const TestAccount bob("bob", 1);
  const auto aliceTokens = signUpAll(alice);
  const auto bobTokens = signUpAll(bob);
  const std::string first = blobOf(600, 1), second = blobOf(700, 2), copy = blobOf(800, 3);
  // One post can carry entries for several devices. Each entry lands only in the queue named by
  // its "to".
  const TunnelAnswer posted = post(bobTokens[0], {{alice.deviceId(0), first}, {alice.deviceId(1), copy}});
  ASSERT_EQ(posted.status, 200) << posted.body;
  EXPECT_EQ(field(posted, "unknown_devices"), nlohmann::json::array());
  // A copy to the sender's own other device goes the same way.
  ASSERT_EQ(post(aliceTokens[1], {{alice.deviceId(0), second}}).status, 200);

  const TunnelAnswer page = fetch(aliceTokens[0]);
  ASSERT_EQ(page.status, 200);
  // Entries from two senders come back in the order they arrived, with nothing dropped and no
  // further page.
  EXPECT_EQ(blobsOf(page), (std::vector<std::string>{first, second}));
  EXPECT_EQ(field(page, "dropped"), 0);
  EXPECT_EQ(field(page, "more"), false);
  EXPECT_EQ(blobsOf(fetch(aliceTokens[1])), std::vector<std::string>{copy});
  // Bob's own queue stays empty: sending never queues anything for the sender's device.
  EXPECT_EQ(blobsOf(fetch(bobTokens[0])), std::vector<std::string>{});
}

TEST_F(RelayMessages, AnotherDevicesTokenCanNeitherReadNorAcknowledgeAQueue) {
  const TestAccount alice("alice", 2);
  const TestAccount bob("bob", 1);
  const auto aliceTokens = signUpAll(alice);
  const auto bobTokens = signUpAll(bob);
  const std::string blob = blobOf(600, 7);
  ASSERT_EQ(post(bobTokens[0], {{alice.deviceId(0), blob}}).status, 200);
  const auto ids = idsOf(fetch(aliceTokens[0]));
  ASSERT_EQ(ids.size(), 1u);

  struct Case {
    std::string name, token;
  };
  // Neither the sibling device nor another account sees alice's entry. Both get a 200 for the ack,
  // yet the entry stays, so an ack only ever removes from the caller's own queue.
  for (const Case& c : {Case{"the account's other device", aliceTokens[1]}, Case{"another account", bobTokens[0]}}) {
    EXPECT_EQ(blobsOf(fetch(c.token)), std::vector<std::string>{}) << c.name;
    const TunnelAnswer acked = ack(c.token, ids);
    EXPECT_EQ(acked.status, 200) << c.name;
    EXPECT_EQ(blobsOf(fetch(aliceTokens[0])), std::vector<std::string>{blob}) << c.name << " acknowledged it";
  }
  // The owner's ack answers with an empty object and empties the queue.
  EXPECT_EQ(ack(aliceTokens[0], ids).body, "{}");
  EXPECT_EQ(blobsOf(fetch(aliceTokens[0])), std::vector<std::string>{});
}

TEST_F(RelayMessages, APostStoresForListedDevicesAndNamesUnknownAndRevokedOnes) {
  const TestAccount alice("alice", 3);
  const TestAccount bob("bob", 1);
  const auto aliceTokens = signUpAll(alice);
  const auto bobTokens = signUpAll(bob);
  // Version 2 lists only devices 0 and 1, which revokes device 2.
  ASSERT_EQ(publish(inner(), alice.listBody(2, {0, 1})).status, 200);  // device 2 revoked
  const std::string unknown = randomHex(16);
  const TunnelAnswer posted = post(bobTokens[0], {{alice.deviceId(0), blobOf(600, 1)},
                                                  {unknown, blobOf(600, 2)},
                                                  {alice.deviceId(2), blobOf(600, 3)},
                                                  {alice.deviceId(1), blobOf(600, 4)}});
  ASSERT_EQ(posted.status, 200) << posted.body;
  // unknown_devices names both the random id and the revoked device, in post order. The entries
  // for listed devices are stored all the same.
  EXPECT_EQ(field(posted, "unknown_devices"), nlohmann::json::array({unknown, alice.deviceId(2)}));
  EXPECT_EQ(blobsOf(fetch(aliceTokens[0])), std::vector<std::string>{blobOf(600, 1)});
  EXPECT_EQ(blobsOf(fetch(aliceTokens[1])), std::vector<std::string>{blobOf(600, 4)});

  // A post whose every entry is unknown still answers 200 and stores nothing.
  const TunnelAnswer none = post(bobTokens[0], {{unknown, blobOf(600, 5)}});
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(field(none, "unknown_devices"), nlohmann::json::array({unknown}));
}

TEST_F(RelayMessages, APostWithOneMalformedPartStoresNothing) {
  const TestAccount alice("alice", 1);
  const auto tokens = signUpAll(alice);
  const std::string to = alice.deviceId(0);
  const nlohmann::json good = {{"to", to}, {"blob", blobOf(600, 1)}};
  const auto withEntry = [&](const nlohmann::json& entry) {
    return nlohmann::json{{"messages", nlohmann::json::array({good, entry})}}.dump();
  };
  // Only the first two characters become capitals, so this id differs from a valid one in case
  // alone.
  std::string upperTo = to;
  upperTo[0] = 'A';
  upperTo[1] = 'B';
  nlohmann::json extraMember = good;
  extraMember["from"] = to;
  nlohmann::json tooMany = {{"messages", nlohmann::json::array()}};
  // 257 entries is one above the 256 a post accepts; a later test posts exactly 256.
  for (int i = 0; i < 257; ++i) tooMany["messages"].push_back(good);
  struct Case {
    std::string name, body;
  };
  // Each body also carries a valid entry when it has a list, and every case is refused with 400
  // and bad_request.
  const std::vector<Case> cases = {
      {"not JSON", "messages"},
      {"no list", R"({"list":[]})"},
      {"an empty list", R"({"messages":[]})"},
      {"257 entries", tooMany.dump()},
      {"another member beside the list", nlohmann::json{{"messages", nlohmann::json::array({good})}, {"x", 1}}.dump()},
      {"an entry that is not an object", withEntry("entry")},
      {"an entry without a blob", withEntry({{"to", to}})},
      {"an entry with another member", withEntry(extraMember)},
      {"a device id in capitals", withEntry({{"to", upperTo}, {"blob", blobOf(600, 2)}})},
      {"a device id of 31 characters", withEntry({{"to", to.substr(1)}, {"blob", blobOf(600, 2)}})},
      {"a device id that is a number", withEntry({{"to", 5}, {"blob", blobOf(600, 2)}})},
      {"base64 without its padding", withEntry({{"to", to}, {"blob", "AAAAAA"}})},
      {"base64 with a line break", withEntry({{"to", to}, {"blob", "AAAA\nAAAA"}})},
      {"an empty blob", withEntry({{"to", to}, {"blob", ""}})},
  };
  for (const Case& c : cases) {
    const TunnelAnswer answer = call("POST", "/v1/messages", c.body, tokens[0]);
    EXPECT_EQ(answer.status, 400) << c.name;
    EXPECT_EQ(field(answer, "error"), "bad_request") << c.name;
  }
  // Not even the valid entries were stored, so a post with one bad part is refused as a whole.
  EXPECT_EQ(blobsOf(fetch(tokens[0])), std::vector<std::string>{});
}

TEST_F(RelayMessages, BlobsAboveTheLargestSealedEnvelopeAreRefusedWhole) {
  const TestAccount alice("alice", 1);
  const auto tokens = signUpAll(alice);
  // A blob of exactly kMaxSealedEnvelopeSize bytes is allowed. One byte more makes the whole post
  // 413, including the allowed entry beside it.
  const std::string largest = blobOf(kMaxSealedEnvelopeSize, 1);
  const TunnelAnswer refused =
      post(tokens[0], {{alice.deviceId(0), largest}, {alice.deviceId(0), blobOf(kMaxSealedEnvelopeSize + 1, 2)}});
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(field(refused, "error"), "too_large");
  EXPECT_EQ(blobsOf(fetch(tokens[0])), std::vector<std::string>{});

  ASSERT_EQ(post(tokens[0], {{alice.deviceId(0), largest}}).status, 200);
  EXPECT_EQ(blobsOf(fetch(tokens[0])), std::vector<std::string>{largest});
}

class SmallQueues : public RelayMessages {
 protected:
  // Each queue holds at most 3 entries and 2500 bytes.
  SmallQueues() : RelayMessages(3, 2500) {}
};

TEST_F(SmallQueues, AFullQueueDropsItsOwnOldestAndTheNextFetchSaysHowMany) {
  const TestAccount alice("alice", 2);
  const TestAccount bob("bob", 1);
  const auto aliceTokens = signUpAll(alice);
  const auto bobTokens = signUpAll(bob);
  // Device 1 gets one entry first, so the test can show that overflow on device 0 never touches
  // it.
  ASSERT_EQ(post(bobTokens[0], {{alice.deviceId(1), blobOf(100, 99)}}).status, 200);
  // Five entries into a three-entry queue: entries 4 and 5 each push out the oldest, so 1 and 2
  // go, 3 to 5 stay, and dropped is 2.
  for (std::uint8_t i = 1; i <= 5; ++i) {
    EXPECT_EQ(post(bobTokens[0], {{alice.deviceId(0), blobOf(100, i)}}).status, 200) << "a full queue never refuses";
  }
  const TunnelAnswer page = fetch(aliceTokens[0]);
  EXPECT_EQ(blobsOf(page), (std::vector<std::string>{blobOf(100, 3), blobOf(100, 4), blobOf(100, 5)}));
  EXPECT_EQ(field(page, "dropped"), 2);
  // The dropped count is reset once it has been reported on a fetch.
  EXPECT_EQ(field(fetch(aliceTokens[0]), "dropped"), 0) << "reported once";
  const TunnelAnswer other = fetch(aliceTokens[1]);
  EXPECT_EQ(blobsOf(other), std::vector<std::string>{blobOf(100, 99)}) << "another device's queue is untouched";
  EXPECT_EQ(field(other, "dropped"), 0);

  // Bytes count too: 2500 bytes hold two blobs of 1000, so the third of one post drops the first.
  ASSERT_EQ(ack(aliceTokens[0], idsOf(page)).status, 200);
  ASSERT_EQ(post(bobTokens[0], {{alice.deviceId(0), blobOf(1000, 6)},
                                {alice.deviceId(0), blobOf(1000, 7)},
                                {alice.deviceId(0), blobOf(1000, 8)}})
                .status,
            200);
  const TunnelAnswer bytes = fetch(aliceTokens[0]);
  EXPECT_EQ(blobsOf(bytes), (std::vector<std::string>{blobOf(1000, 7), blobOf(1000, 8)}));
  EXPECT_EQ(field(bytes, "dropped"), 1);
}

TEST_F(RelayMessages, EntriesPastTheRetentionTimeAreGone) {
  const TestAccount alice("alice", 1);
  const TestAccount bob("bob", 1);
  const auto aliceTokens = signUpAll(alice);
  const auto bobTokens = signUpAll(bob);
  const std::int64_t start = now;
  ASSERT_EQ(post(bobTokens[0], {{alice.deviceId(0), blobOf(600, 1)}}).status, 200);
  // One millisecond before the first entry's expiry, both entries are still served.
  now = start + kRetentionMs - 1;
  ASSERT_EQ(post(bobTokens[0], {{alice.deviceId(0), blobOf(600, 2)}}).status, 200);
  EXPECT_EQ(blobsOf(fetch(aliceTokens[0])), (std::vector<std::string>{blobOf(600, 1), blobOf(600, 2)}));

  // One millisecond after its expiry, the first entry is left out of the fetch although nothing
  // has swept it yet.
  now = start + kRetentionMs + 1;
  EXPECT_EQ(blobsOf(fetch(aliceTokens[0])), std::vector<std::string>{blobOf(600, 2)}) << "hidden before any sweep";
  // A post sweeps expired entries away for good: with the clock set back they do not return.
  ASSERT_EQ(post(bobTokens[0], {{alice.deviceId(0), blobOf(600, 3)}}).status, 200);
  now = start;
  // Entries 2 and 3 are within retention at the restored clock, so they are the only ones served.
  EXPECT_EQ(blobsOf(fetch(aliceTokens[0])), (std::vector<std::string>{blobOf(600, 2), blobOf(600, 3)}));
}

TEST_F(RelayMessages, AcknowledgingUnknownIdsIsHarmlessAndMalformedAcknowledgementsAreRefused) {
  const TestAccount alice("alice", 1);
  const auto tokens = signUpAll(alice);
  ASSERT_EQ(post(tokens[0], {{alice.deviceId(0), blobOf(600, 1)}, {alice.deviceId(0), blobOf(600, 2)}}).status, 200);
  const auto ids = idsOf(fetch(tokens[0]));
  ASSERT_EQ(ids.size(), 2u);
  ASSERT_NE(ids[0], ids[1]);

  const TunnelAnswer unknown =
      ack(tokens[0], {"999999999", "abc", "", "-1", "+1", "1e3", "0x1", " 1", "99999999999999999999999", "0" + ids[0]});
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.body, "{}");
  // An empty list of ids is a valid ack that removes nothing.
  EXPECT_EQ(ack(tokens[0], {}).status, 200);
  EXPECT_EQ(idsOf(fetch(tokens[0])), ids) << "nothing was deleted";

  struct Case {
    std::string name, body;
  };
  // Type and shape errors are refused with 400. So are 257 ids, one above the 256 an ack accepts.
  const std::vector<Case> cases = {
      {"not JSON", "ids"},
      {"ids that are numbers", R"({"ids":[1]})"},
      {"ids that are not a list", R"({"ids":"1"})"},
      {"another member", R"({"ids":[],"x":1})"},
      {"257 ids", ackBody(std::vector<std::string>(257, "1"))},
  };
  for (const Case& c : cases) {
    const TunnelAnswer answer = call("POST", "/v1/messages/ack", c.body, tokens[0]);
    EXPECT_EQ(answer.status, 400) << c.name;
    EXPECT_EQ(field(answer, "error"), "bad_request") << c.name;
  }
  // Ids come back as the fetch gave them, and acknowledging one leaves the other in place.
  EXPECT_EQ(ack(tokens[0], {ids[0]}).status, 200);
  EXPECT_EQ(idsOf(fetch(tokens[0])), std::vector<std::string>{ids[1]});
}

TEST_F(RelayMessages, ARevokedDevicesQueueIsGoneEvenIfItIsListedAgain) {
  const TestAccount alice("alice", 2);
  const TestAccount bob("bob", 1);
  const auto aliceTokens = signUpAll(alice);
  const auto bobTokens = signUpAll(bob);
  ASSERT_EQ(post(bobTokens[0], {{alice.deviceId(0), blobOf(600, 1)}, {alice.deviceId(1), blobOf(600, 2)}}).status,
            200);
  // Version 2 lists only device 0. Device 1's token then stops working, and posts to device 1 are
  // reported as unknown.
  ASSERT_EQ(publish(inner(), alice.listBody(2, {0})).status, 200);
  EXPECT_EQ(fetch(aliceTokens[1]).status, 401);
  EXPECT_EQ(field(post(bobTokens[0], {{alice.deviceId(1), blobOf(600, 3)}}), "unknown_devices"),
            nlohmann::json::array({alice.deviceId(1)}));

  // Listing device 1 again in version 3 lets it get a new token, but its old queue, with blob 2,
  // is gone.
  ASSERT_EQ(publish(inner(), alice.listBody(3, {0, 1})).status, 200);
  const std::string again = tokenOf(requestToken(inner(), kAuthority, alice, 1));
  EXPECT_EQ(blobsOf(fetch(again)), std::vector<std::string>{});
  EXPECT_EQ(blobsOf(fetch(aliceTokens[0])), std::vector<std::string>{blobOf(600, 1)}) << "the kept device keeps its queue";
}

TEST_F(RelayMessages, APageHoldsAtMost256EntriesAndSaysMore) {
  const TestAccount alice("alice", 1);
  const auto tokens = signUpAll(alice);
  std::vector<std::pair<std::string, std::string>> entries;
  // 256 entries is the most one post accepts. The second post adds two more, 258 in all.
  for (int i = 0; i < 256; ++i) entries.emplace_back(alice.deviceId(0), blobOf(64, static_cast<std::uint8_t>(i)));
  ASSERT_EQ(post(tokens[0], entries).status, 200);
  ASSERT_EQ(post(tokens[0], {{alice.deviceId(0), blobOf(64, 1)}, {alice.deviceId(0), blobOf(64, 2)}}).status, 200);

  const TunnelAnswer first = fetch(tokens[0]);
  const auto ids = idsOf(first);
  // A page holds 256 entries and says more is waiting. Its last blob is number 255, so the page is
  // the oldest 256 in arrival order.
  ASSERT_EQ(ids.size(), 256u);
  EXPECT_EQ(field(first, "more"), true);
  EXPECT_EQ(blobsOf(first).back(), blobOf(64, 255));
  ASSERT_EQ(ack(tokens[0], ids).status, 200);
  const TunnelAnswer rest = fetch(tokens[0]);
  // After the first page is acknowledged, the two remaining entries come back with more set to
  // false.
  EXPECT_EQ(blobsOf(rest), (std::vector<std::string>{blobOf(64, 1), blobOf(64, 2)}));
  EXPECT_EQ(field(rest, "more"), false);
}

TEST_F(RelayMessages, APageOfTheLargestEnvelopesStopsAt4MiBAndFitsTheLargestTunnelAnswer) {
  const TestAccount alice("alice", 1);
  const auto tokens = signUpAll(alice);
  std::vector<std::pair<std::string, std::string>> entries;
  // 17 blobs of the largest size, more than a 4 MiB page can take.
  for (int i = 0; i < 17; ++i) {
    entries.emplace_back(alice.deviceId(0), blobOf(kMaxSealedEnvelopeSize, static_cast<std::uint8_t>(i)));
  }
  ASSERT_EQ(post(tokens[0], entries).status, 200);
  const TunnelAnswer page = fetch(tokens[0]);
  // A page takes whole entries while their raw size stays within 4 MiB, so the rest wait for the
  // next fetch.
  const std::size_t fitting = (4u << 20) / kMaxSealedEnvelopeSize;  // 15
  EXPECT_EQ(idsOf(page).size(), fitting);
  EXPECT_EQ(field(page, "more"), true);
  // The padded answer text plus 16 bytes must still fit within kTunnelMaxCiphertext.
  const std::size_t padded = paddedAnswerText(page).size();
  EXPECT_LE(padded + 16, kTunnelMaxCiphertext);
  EXPECT_LE(page.body.size(), 6u << 20) << "room to spare in the 8 MiB class";
}

}  // namespace
}  // namespace halyx::test
