/*
 * Checks signed device lists as readDeviceList accepts them. It returns a list only when the
 * payload meets every rule and its signature verifies under the list's own identity key, and an
 * empty optional otherwise. An Account fixture derives a fixed identity key and eleven device keys
 * from constant seeds, then builds payloads that pass every rule. It signs each payload with the
 * identity key regardless of contents, so the tests vary one thing at a time: fields for the round
 * trip and exact wire text, one member per rule case, or the signer, label and payload bytes.
 */
#include "core/wire/device_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/crypto/encoding.h"
#include "core/crypto/hash.h"
#include "core/crypto/sign.h"
#include "core/wire/prekey_bundle.h"

namespace halyx {
namespace {

// An account with fixed keys: its identity key and enough device keys for the largest lists.
struct Account {
  // A constant seed makes the identity key the same in every run.
  Ed25519KeyPair aik = ed25519FromSeed(Bytes(32, 0x01));
  std::vector<Ed25519KeyPair> devices;
  std::string mailbox = "0123456789abcdef0123456789abcdef";

  Account() {
    // Eleven keys from seeds 0x10 to 0x1a, one more than the largest list accepted, so payload(11)
    // can exceed the limit.
    for (std::uint8_t i = 0; i < 11; ++i) devices.push_back(ed25519FromSeed(Bytes(32, static_cast<std::uint8_t>(0x10 + i))));
  }

  // The id is derived from the same key as "dsk", so the pair is consistent. "added" is the base
  // time plus the index, for example 1700000000001 for index 1.
  nlohmann::json entry(std::size_t index) const {
    return {{"id", deviceIdFromKey(devices[index].publicKey)},
            {"dsk", base64Encode(devices[index].publicKey)},
            {"name", "device " + std::to_string(index)},
            {"added", 1700000000000 + static_cast<std::int64_t>(index)}};
  }

  // A payload that meets every rule, with `count` devices.
  nlohmann::json payload(std::size_t count = 2) const {
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < count; ++i) list.push_back(entry(i));
    // Includes "user", so the cases that erase or change it start from a present value.
    return {{"v", 1},          {"type", "device_list"}, {"mailbox", mailbox}, {"aik", base64Encode(aik.publicKey)},
            {"version", 3},    {"ts", 1700000000123},   {"devices", list},    {"user", "alice_1"}};
  }

  // Signed with the account identity key whatever the payload says, so that only the rules decide.
  SignedBlob sign(const nlohmann::json& payload) const {
    // Always the identity key, even if the payload names another "aik", so rule cases fail on
    // rules and not on the signature.
    return makeSignedBlob(kDeviceListLabel, payload, aik.secretKey);
  }
};

// The id is the first 32 hex characters, 16 bytes, of the key's SHA-256.
TEST(DeviceId, IsTheHexOfTheFirstHalfOfTheKeysSha256) {
  const Bytes key(32, 0x42);
  const std::string id = deviceIdFromKey(key);
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id, hexEncode(sha256(key)).substr(0, 32));
}

TEST(DeviceList, MakeAndReadRoundTrip) {
  const Account account;
  // Starts with no devices; the loop adds two whose ids come from their own keys.
  DeviceList list{account.mailbox, account.aik.publicKey, 7, 1700000000123, {}, "alice_1"};
  for (std::size_t i = 0; i < 2; ++i) {
    list.devices.push_back({deviceIdFromKey(account.devices[i].publicKey), account.devices[i].publicKey,
                            "Laptop " + std::to_string(i), 1700000000000 + static_cast<std::int64_t>(i)});
  }
  const SignedBlob blob = makeDeviceList(list, account.aik.secretKey);
  const auto read = readDeviceList(blob);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->mailbox, list.mailbox);
  EXPECT_EQ(read->aik, list.aik);
  EXPECT_EQ(read->version, 7u);
  EXPECT_EQ(read->ts, 1700000000123);
  EXPECT_EQ(read->user, "alice_1");
  ASSERT_EQ(read->devices.size(), 2u);
  EXPECT_EQ(read->devices[1].id, list.devices[1].id);
  EXPECT_EQ(read->devices[1].dsk, list.devices[1].dsk);
  EXPECT_EQ(read->devices[1].name, "Laptop 1");
  EXPECT_EQ(read->devices[1].added, 1700000000001);

  // The payload on the wire: compact, members in ascending order.
  const Bytes text = base64Decode(blob.payload);
  // Members in ascending order at both levels: aik, devices, mailbox, ts, type, user, v, version,
  // and inside each device added, dsk, id, name.
  const std::string expected =
      R"({"aik":")" + base64Encode(list.aik) + R"(","devices":[{"added":1700000000000,"dsk":")" +
      base64Encode(list.devices[0].dsk) + R"(","id":")" + list.devices[0].id +
      R"(","name":"Laptop 0"},{"added":1700000000001,"dsk":")" + base64Encode(list.devices[1].dsk) +
      R"(","id":")" + list.devices[1].id + R"(","name":"Laptop 1"}],"mailbox":")" + account.mailbox +
      R"(","ts":1700000000123,"type":"device_list","user":"alice_1","v":1,"version":7})";
  EXPECT_EQ(std::string(text.begin(), text.end()), expected);

  // Without a username there is no "user" member at all.
  list.user.clear();
  const Bytes noUser = base64Decode(makeDeviceList(list, account.aik.secretKey).payload);
  EXPECT_EQ(std::string(noUser.begin(), noUser.end()).find("user"), std::string::npos);
}

TEST(DeviceList, EveryRuleOfThePayload) {
  const Account account;
  using Change = std::function<void(nlohmann::json&)>;
  struct Case {
    std::string name;
    Change change;
    bool valid;
  };
  // Builds a change that sets one member of device i; the value is copied into the returned
  // lambda.
  const auto device = [](std::size_t i, const char* key, nlohmann::json value) {
    return [=](nlohmann::json& p) { p["devices"][i][key] = value; };
  };
  // Boundaries traced by the cases: v must be the integer 1, and 1.0 fails. version starts at 1.
  // ts is an integer that fits a signed 64-bit value. Lists hold 1 to 10 distinct devices. Names
  // have at most 64 bytes of space through tilde. user is absent, empty, or 3 to 24 characters
  // without capitals.
  const std::vector<Case> cases = {
      {"as built", [](nlohmann::json&) {}, true},
      {"v 0", [](nlohmann::json& p) { p["v"] = 0; }, false},
      {"v 2", [](nlohmann::json& p) { p["v"] = 2; }, false},
      {"v as text", [](nlohmann::json& p) { p["v"] = "1"; }, false},
      {"v 1.0", [](nlohmann::json& p) { p["v"] = 1.0; }, false},
      {"no v", [](nlohmann::json& p) { p.erase("v"); }, false},
      {"other type", [](nlohmann::json& p) { p["type"] = "prekey"; }, false},
      {"mailbox of 31", [&](nlohmann::json& p) { p["mailbox"] = account.mailbox.substr(1); }, false},
      {"mailbox upper case", [](nlohmann::json& p) { p["mailbox"] = "0123456789ABCDEF0123456789ABCDEF"; }, false},
      {"mailbox not hex", [](nlohmann::json& p) { p["mailbox"] = "0123456789abcdef0123456789abcdeg"; }, false},
      {"aik of 31 bytes", [&](nlohmann::json& p) { p["aik"] = base64Encode(ByteView(account.aik.publicKey.data(), 31)); }, false},
      {"aik not base64", [](nlohmann::json& p) { p["aik"] = "not base64"; }, false},
      {"aik of another account", [](nlohmann::json& p) { p["aik"] = base64Encode(ed25519Generate().publicKey); }, false},
      {"version 0", [](nlohmann::json& p) { p["version"] = 0; }, false},
      {"version -1", [](nlohmann::json& p) { p["version"] = -1; }, false},
      {"version 1", [](nlohmann::json& p) { p["version"] = 1; }, true},
      {"version as text", [](nlohmann::json& p) { p["version"] = "3"; }, false},
      {"no ts", [](nlohmann::json& p) { p.erase("ts"); }, false},
      {"ts fraction", [](nlohmann::json& p) { p["ts"] = 1.5; }, false},
      {"ts above 64-bit signed", [](nlohmann::json& p) { p["ts"] = 9223372036854775808ull; }, false},
      {"no devices", [](nlohmann::json& p) { p["devices"] = nlohmann::json::array(); }, false},
      {"devices not an array", [](nlohmann::json& p) { p["devices"] = p["devices"][0]; }, false},
      {"10 devices", [&](nlohmann::json& p) { p = account.payload(10); }, true},
      {"11 devices", [&](nlohmann::json& p) { p = account.payload(11); }, false},
      {"same device twice", [&](nlohmann::json& p) { p["devices"][1] = p["devices"][0]; }, false},
      {"id of another key", device(0, "id", deviceIdFromKey(account.devices[1].publicKey)), false},
      {"id in upper case", device(0, "id", "ABCDEF"), false},
      {"dsk of 31 bytes", device(0, "dsk", base64Encode(ByteView(account.devices[0].publicKey.data(), 31))), false},
      {"name of 64 bytes", device(0, "name", std::string(64, 'n')), true},
      {"name of 65 bytes", device(0, "name", std::string(65, 'n')), false},
      {"empty name", device(0, "name", ""), true},
      {"name with a tab", device(0, "name", "my\tphone"), false},
      {"name with byte 31", device(0, "name", "my\x1fphone"), false},
      {"name with byte 127", device(0, "name", "my\x7fphone"), false},
      {"name with UTF-8", device(0, "name", "caf\xc3\xa9"), false},
      {"name with space and tilde", device(0, "name", " ~ "), true},
      {"no added", [](nlohmann::json& p) { p["devices"][0].erase("added"); }, false},
      {"added as text", device(0, "added", "1"), false},
      {"no user", [](nlohmann::json& p) { p.erase("user"); }, true},
      {"empty user", [](nlohmann::json& p) { p["user"] = ""; }, true},
      {"user of 2", [](nlohmann::json& p) { p["user"] = "ab"; }, false},
      {"user of 24", [](nlohmann::json& p) { p["user"] = std::string(24, 'a'); }, true},
      {"user of 25", [](nlohmann::json& p) { p["user"] = std::string(25, 'a'); }, false},
      {"user with capital", [](nlohmann::json& p) { p["user"] = "Alice"; }, false},
      {"user as number", [](nlohmann::json& p) { p["user"] = 5; }, false},
      {"payload an array", [](nlohmann::json& p) { p = nlohmann::json::array({p}); }, false},
  };
  // Each case edits a fresh valid payload, and the account key signs it, so only the edited rule
  // decides.
  for (const auto& c : cases) {
    nlohmann::json payload = account.payload();
    c.change(payload);
    EXPECT_EQ(readDeviceList(account.sign(payload)).has_value(), c.valid) << c.name;
  }
}

TEST(DeviceList, SignatureMustVerifyWithTheListsOwnKey) {
  const Account account;
  const nlohmann::json payload = account.payload();
  // Signed by another key than the "aik" inside.
  EXPECT_FALSE(readDeviceList(makeSignedBlob(kDeviceListLabel, payload, ed25519Generate().secretKey)));
  // Signed by the right key under another purpose.
  EXPECT_FALSE(readDeviceList(makeSignedBlob(kPrekeyLabel, payload, account.aik.secretKey)));
  // A payload changed after signing.
  SignedBlob blob = account.sign(payload);
  nlohmann::json changed = payload;
  changed["version"] = 4;
  blob.payload = base64Encode(changed.dump());
  // The signature covers the original bytes, so a re-encoded payload with a higher version fails.
  EXPECT_FALSE(readDeviceList(blob));
  EXPECT_FALSE(readDeviceList(SignedBlob{"e30=", blob.sig}));
  // A payload that is not base64, and an all-empty blob, are refused rather than raising.
  EXPECT_FALSE(readDeviceList(SignedBlob{"not base64", blob.sig}));
  EXPECT_FALSE(readDeviceList(SignedBlob{}));
}

}  // namespace
}  // namespace halyx
