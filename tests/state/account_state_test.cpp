/*
 * Tests how `serializeState` and `loadState` turn an `AccountState` into JSON and back. A full
 * sample account must survive a round trip byte for byte, and its text must be compact and sorted.
 * Optional settings of the wrong type fall back to defaults or are dropped entry by entry. Missing
 * required members or wrong types make the load throw, and the own device list must verify against
 * the identity key. `bodyOf` and `textOf` turn the serialized bytes into a JSON value or a string.
 */
#include "core/state/account_state.h"

#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

#include "core/crypto/encoding.h"
#include "core/crypto/random.h"
#include "core/crypto/sign.h"
#include "core/wire/device_list.h"
#include "support/sample_account.h"

namespace halyx {
namespace {

using nlohmann::json;

const std::string kMailbox = test::kSampleMailbox;
const std::string kChannel = test::kSampleChannel;

AccountState fullState() { return test::sampleAccount(); }

// The device list is signed with `aik` and `dsk` for `mailbox`; passing a stranger's key pair
// yields a list the account's identity key does not own.
SignedBlob ownList(const Ed25519KeyPair& aik, const Ed25519KeyPair& dsk, const std::string& mailbox) {
  return test::sampleDeviceList(aik, dsk, mailbox);
}

json bodyOf(const AccountState& state) {
  const SecretBytes text = serializeState(state);
  return json::parse(text.begin(), text.end());
}

std::string textOf(const AccountState& state) {
  const SecretBytes text = serializeState(state);
  return std::string(text.begin(), text.end());
}

TEST(AccountState, EveryMemberSurvivesSaveAndLoad) {
  const AccountState state = fullState();
  const std::string written = textOf(state);
  const AccountState loaded = loadState(json::parse(written));
  // Re-serializing the loaded state and comparing texts catches any member that is lost or written
  // differently; the checks below single out members one at a time.
  EXPECT_EQ(textOf(loaded), written);

  EXPECT_EQ(loaded.identity.handle, "alice");
  EXPECT_EQ(loaded.identity.deviceName, state.identity.deviceName);
  EXPECT_EQ(loaded.identity.aikPriv, state.identity.aikPriv);
  EXPECT_EQ(loaded.identity.pinCheck, state.identity.pinCheck);
  EXPECT_EQ(loaded.currentSpkId, 42u);
  EXPECT_EQ(loaded.currentSpkCreated, 1700000000123);
  ASSERT_EQ(loaded.contacts.size(), 2u);
  EXPECT_TRUE(loaded.contacts[0].pendingList.has_value());
  EXPECT_EQ(loaded.contacts[0].devices[0].prekey->spkId, 5u);
  EXPECT_FALSE(loaded.contacts[1].pendingList.has_value());
  EXPECT_EQ(loaded.conversations.at("bob").messages(), state.conversations.at("bob").messages());
  EXPECT_EQ(loaded.alerts.front().text, "news");
  // `sessions` and `seen` are shared pointers, hence the dereferencing.
  EXPECT_EQ(loaded.sessions->at("bob:d1").size(), 2u);
  EXPECT_EQ(loaded.sessions->at("bob:d1")[0].skipped.at("k1"), state.sessions->at("bob:d1")[0].skipped.at("k1"));
  EXPECT_EQ(*loaded.seen, *state.seen);
  EXPECT_FALSE(loaded.requestsOpen);
  EXPECT_EQ(loaded.avatar, state.avatar);
  EXPECT_EQ(loaded.channelKeys.at(kChannel).size(), 2u);
  ASSERT_EQ(loaded.outbox.size(), 2u);
  EXPECT_EQ(loaded.outbox[0].text, state.outbox[0].text);
  EXPECT_EQ(loaded.outbox[0].error, "send via Skyhold: HTTP 502");
  // The second outbox entry is of `RelayKind::Local`, so both relay kinds round-trip.
  EXPECT_EQ(loaded.outbox[1].kind, RelayKind::Local);
  EXPECT_EQ(loaded.outbox[1].id, state.outbox[1].id);
  EXPECT_EQ(loaded.outbox[1].ts, 1700000001000);
  ASSERT_EQ(loaded.held.at("bob").size(), 1u);
  EXPECT_EQ(loaded.held.at("bob")[0].sealed, state.held.at("bob")[0].sealed);
}

// A file written before the outbox and held messages were kept loads with neither.
TEST(AccountState, BodyWithoutOutboxOrHeldMessagesLoads) {
  json body = bodyOf(fullState());
  body.erase("outbox");
  body.erase("held");
  const AccountState loaded = loadState(body);
  EXPECT_TRUE(loaded.outbox.empty());
  EXPECT_TRUE(loaded.held.empty());
}

TEST(AccountState, BodyIsCompactSortedAndKeepsTextUnescaped) {
  const std::string written = textOf(fullState());
  // A parse and `dump()` reproducing the text means it has no white space and keys in `dump()`'s
  // ascending order.
  EXPECT_EQ(json::parse(written).dump(), written);
  EXPECT_NE(written.find("Schreibtisch \xE2\x80\x93 B\xC3\xBCro"), std::string::npos);
  // Sorted order puts "v" directly before "viewer_trust".
  EXPECT_NE(written.find("\"v\":1,\"viewer_trust\":{"), std::string::npos);
}

TEST(AccountState, EmptyModelWritesEveryMember) {
  AccountState state = fullState();
  state.identity.aikPriv.clear();  // a device without the account key
  state.contacts.clear();
  state.conversations.clear();
  state.alerts.clear();
  // Shared members get fresh empty objects rather than being cleared in place.
  state.sessions = std::make_shared<const SessionMap>();
  state.ownPrekeys.clear();
  state.seen = std::make_shared<const SeenIds>();
  state.pins.clear();
  state.seenReports.clear();
  state.avatar.clear();
  state.channelKeys.clear();
  state.outbox.clear();
  state.held.clear();
  const json body = bodyOf(state);
  // Each collection is still written, as an empty container, when the model has nothing in it.
  for (const char* member : {"alerts", "contacts", "conversations", "own_prekeys", "pins", "seen",
                             "seen_reports", "sessions", "channel_keys", "outbox", "held"}) {
    EXPECT_TRUE(body.contains(member)) << member;
    EXPECT_TRUE(body[member].empty()) << member;
  }
  EXPECT_EQ(body["avatar"], "");
  EXPECT_EQ(body["identity"]["aik_priv"], "");
  const AccountState loaded = loadState(body);
  // An empty "aik_priv" loads as a state without the account key.
  EXPECT_FALSE(loaded.hasAccountKey());
}

TEST(AccountState, OptionalSettingsOfAnotherTypeAreSkipped) {
  const json base = bodyOf(fullState());
  std::vector<std::string> pins60;
  for (int i = 0; i < 60; ++i) pins60.push_back(hexEncode(randomBytes(16)));
  struct Case {
    std::string name;
    std::function<void(json&)> change;
    std::function<void(const AccountState&)> check;
  };
  // Each case changes one setting on a fresh copy of `base` and checks the loaded value; none of
  // these changes may make the load throw.
  const std::vector<Case> cases = {
      {"tos as text", [](json& b) { b["tos"] = "3"; }, [](const AccountState& s) { EXPECT_EQ(s.tos, 0); }},
      {"tos missing", [](json& b) { b.erase("tos"); }, [](const AccountState& s) { EXPECT_EQ(s.tos, 0); }},
      {"tos fraction", [](json& b) { b["tos"] = 2.5; }, [](const AccountState& s) { EXPECT_EQ(s.tos, 0); }},
      {"requests_open missing", [](json& b) { b.erase("requests_open"); },
       [](const AccountState& s) { EXPECT_TRUE(s.requestsOpen); }},
      {"60 pins", [&](json& b) { b["pins"] = pins60; },
       [&](const AccountState& s) {
         // Only the first 50 of 60 pins are kept, in their original order.
         EXPECT_EQ(s.pins, std::vector<std::string>(pins60.begin(), pins60.begin() + 50));
       }},
      {"pin with upper case", [](json& b) { b["pins"] = {"0123456789ABCDEF0123456789abcdef", kChannel, 5}; },
       [](const AccountState& s) { EXPECT_EQ(s.pins, std::vector<std::string>{kChannel}); }},
      {"pins not an array", [](json& b) { b["pins"] = "x"; },
       [](const AccountState& s) { EXPECT_TRUE(s.pins.empty()); }},
      {"seen_reports not an array", [](json& b) { b["seen_reports"] = 1; },
       [](const AccountState& s) { EXPECT_TRUE(s.seenReports.empty()); }},
      {"avatar of 4095 bytes", [](json& b) { b["avatar"] = base64Encode(randomBytes(4095)); },
       [](const AccountState& s) { EXPECT_TRUE(s.avatar.empty()); }},
      {"avatar not base64", [](json& b) { b["avatar"] = "!!"; },
       [](const AccountState& s) { EXPECT_TRUE(s.avatar.empty()); }},
      {"avatar a number", [](json& b) { b["avatar"] = 7; },
       [](const AccountState& s) { EXPECT_TRUE(s.avatar.empty()); }},
      {"channel key generation 0",
       [](json& b) {
         // A channel key of generation 0 is dropped.
         b["channel_keys"] = {{kChannel, json::array({json{{"gen", 0}, {"key", base64Encode(randomBytes(32))}}})}};
       },
       [](const AccountState& s) { EXPECT_TRUE(s.channelKeys.empty()); }},
      {"channel key of a bad channel id",
       [](json& b) {
         b["channel_keys"] = {{"nothex", json::array({json{{"gen", 1}, {"key", base64Encode(randomBytes(32))}}})}};
       },
       [](const AccountState& s) { EXPECT_TRUE(s.channelKeys.empty()); }},
      {"channel_keys not an object", [](json& b) { b["channel_keys"] = json::array(); },
       [](const AccountState& s) { EXPECT_TRUE(s.channelKeys.empty()); }},
  };
  for (const auto& c : cases) {
    json body = base;
    c.change(body);
    SCOPED_TRACE(c.name);
    // `SCOPED_TRACE` labels any failure inside `check` with the case name.
    c.check(loadState(body));
  }
  // A 4095-byte avatar is dropped, so the next save writes none.
  json body = base;
  body["avatar"] = base64Encode(randomBytes(4095));
  EXPECT_EQ(bodyOf(loadState(body))["avatar"], "");
}

TEST(AccountState, RequiredMembersAndTypesFailTheLoad) {
  const json base = bodyOf(fullState());
  // Each change alone must make `loadState` throw; the base is copied each time so the changes
  // never accumulate.
  const std::vector<std::function<void(json&)>> changes = {
      [](json& b) { b.erase("contacts"); },
      [](json& b) { b.erase("seen"); },
      [](json& b) { b["identity"].erase("handle"); },
      [](json& b) { b["identity"].erase("aik_priv"); },
      [](json& b) { b["identity"].erase("spks"); },
      [](json& b) { b["identity"]["spks"] = json::array(); },
      [](json& b) { b["identity"]["dsk_pub"] = 5; },
      [](json& b) { b["identity"]["aik_pub"] = "not base64"; },
      [](json& b) { b["requests_open"] = "yes"; },
      [](json& b) { b["contacts"][0].erase("version"); },
      [](json& b) { b["conversations"]["bob"][0].erase("via"); },
      [](json& b) { b["alerts"] = json::array({json{{"ts", 1}, {"level", "info"}}}); },
      [](json& b) { b["own_prekeys"]["own"].erase("spk_id"); },
      [](json& b) { b["sessions"]["bob:d1"][0].erase("rk"); },
      [](json& b) { b["outbox"][0].erase("id"); },
      [](json& b) { b["outbox"][1]["kind"] = 7; },
      [](json& b) { b["held"]["bob"][0]["sealed"] = "not base64"; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    json body = base;
    changes[i](body);
    EXPECT_ANY_THROW(loadState(body)) << "change " << i;
  }
}

TEST(AccountState, OwnDeviceListMustBelongToTheIdentityKey) {
  const std::string oldDirectory =
      "this account uses the old handle directory and has to be created again";
  const AccountState state = fullState();
  const json base = bodyOf(state);
  const Ed25519KeyPair stranger = ed25519Generate();
  const Ed25519KeyPair device = ed25519Generate();
  const SignedBlob foreign = ownList(stranger, device, kMailbox);
  const std::vector<std::function<void(json&)>> changes = {
      [&](json& b) { b["identity"]["my_list"] = {{"payload", foreign.payload}, {"sig", foreign.sig}}; },
      [](json& b) { b["identity"]["my_list"]["sig"] = base64Encode(randomBytes(64)); },
      [](json& b) { b["identity"]["my_list"]["payload"] = "bm90IGpzb24="; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    json body = base;
    changes[i](body);
    try {
      loadState(body);
      ADD_FAILURE() << "change " << i << " loaded";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), oldDirectory.c_str()) << "change " << i;
    }
  }
}

TEST(AccountState, EmptyMailboxIsTakenFromTheDeviceList) {
  json body = bodyOf(fullState());
  // An empty or a missing mailbox is filled from the own device list.
  body["identity"]["mailbox"] = "";
  EXPECT_EQ(loadState(body).identity.mailbox, kMailbox);
  body["identity"].erase("mailbox");
  EXPECT_EQ(loadState(body).identity.mailbox, kMailbox);
}

}  // namespace
}  // namespace halyx
