// The community client against the scripted tunnel relay, for answers a correct relay never
// gives: devices slipped in under a viewer, lists signed by another identity key, garbled lists
// and messages, and the local refusals that must come before any call.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/communities/channel_crypto.h"
#include "core/core.h"
#include "core/crypto/encoding.h"
#include "core/crypto/random.h"
#include "core/crypto/sign.h"
#include "core/devices/account_fetch.h"
#include "core/wire/device_list.h"
#include "support/client_core.h"
#include "support/people.h"
#include "support/pki.h"
#include "support/sample_account.h"
#include "support/scripted_relay.h"
#include "support/socks_proxy.h"
#include "support/temp_dir.h"
#include "support/thrown.h"

namespace halyx::test {
namespace {

using nlohmann::json;

// 32-character ids for the community and its two channels.
const std::string kCommunity(32, 'c');
const std::string kChannel(32, 'd');
const std::string kOtherChannel(32, 'e');

// A viewer device as the relay lists it: its id, and its public key base64-encoded under dsk.
json deviceJson(const std::string& id, ByteView dsk) { return {{"dsk", base64Encode(dsk)}, {"id", id}}; }

// A signed device list shaped as the account endpoint returns it.
json accountAnswer(const SignedBlob& list) { return {{"device_list", {{"payload", list.payload}, {"sig", list.sig}}}}; }

// Runs a Core for alice against a scripted tunnel relay reached through a SOCKS proxy. Replies are
// looked up by "METHOD path" in a map that tests change between calls. A mutex guards the map
// because the relay's handler reads it while the test writes it.
class CommunityClient : public ::testing::Test {
 protected:
  // Members are built in declaration order: dir first, so pki can live under it, and relay after
  // pki, which it is built from.
  CommunityClient() : pki(makeTestPki(dir.path() / "pki")), relay(pki), bob(newAccount("bob")) {
    core = std::make_unique<Core>(
        clientConfig(dir.path() / "alice", {relay.url(), relay.signingKey(), pki.rootPem, socks.address()}));
    // The three canned answers let Core resolve bob by username and fetch both accounts' signed
    // device lists.
    openAccount(*core, newAccount("alice"));
    answer("GET /v1/users/bob", {200, json{{"mailbox", bob.identity.mailbox}, {"user", "bob"}}.dump()});
    answer("GET /v1/accounts/" + bob.identity.mailbox, {200, accountAnswer(bob.identity.myList).dump()});
    answer("GET /v1/accounts/" + alice().mailbox, {200, accountAnswer(alice().myList).dump()});
    // Any call not in the map is answered 200 with an empty JSON object.
    relay.script(loginThen([this](const TunnelCall& call) {
      std::lock_guard lock(mutex);
      const auto found = answers.find(call.method + " " + call.path);
      return found == answers.end() ? TunnelAnswer{200, "{}"} : found->second;
    }));
  }

  const Identity& alice() const { return core->state().identity; }

  // Sets or replaces the reply for one "METHOD path" key.
  void answer(const std::string& call, TunnelAnswer reply) {
    std::lock_guard lock(mutex);
    answers[call] = std::move(reply);
  }

  // A community with one channel (and optionally a second, both `stale`) read by `viewers`.
  void listCommunity(const json& viewers, int perms = 4, bool stale = false, bool twoChannels = false) {
    const auto channel = [&](const std::string& id, const char* name) {
      // Each channel is at generation 1 with send allowed and the same viewer list.
      return json{{"gen", 1}, {"id", id}, {"name", name}, {"send", true}, {"stale", stale}, {"viewers", viewers}};
    };
    json channels = json::array({channel(kChannel, "general")});
    if (twoChannels) channels.push_back(channel(kOtherChannel, "crew"));
    const json community = {{"channels", channels}, {"id", kCommunity}, {"members", json::array()},
                            {"name", "Harbour"},    {"owner", "alice"}, {"perms", perms},
                            {"roles", json::array()}, {"ts", 1}};
    answer("GET /v1/communities", {200, json{{"communities", json::array({community})}}.dump()});
  }

  // alice as a viewer, with her one device and its public key.
  json ownViewer() const {
    return {{"devices", json::array({deviceJson(alice().deviceId, alice().dskPub)})}, {"user", "alice"}};
  }

  // bob's real device, plus any extra devices the relay claims for him.
  json bobViewer(const std::vector<json>& extra = {}) const {
    json devices = json::array({deviceJson(bob.identity.deviceId, bob.identity.dskPub)});
    for (const json& device : extra) devices.push_back(device);
    return {{"devices", devices}, {"user", "bob"}};
  }

  // The bodies of the calls made with this method and path.
  std::vector<json> bodiesOf(const std::string& method, const std::string& path) const {
    std::vector<json> bodies;
    for (const TunnelCall& call : relay.calls()) {
      if (call.method == method && call.path == path) bodies.push_back(json::parse(call.body));
    }
    return bodies;
  }

  // Device ids from a keys POST body, sorted so they compare as sets.
  std::vector<std::string> wrappedDevices(const json& body) const {
    std::vector<std::string> devices;
    for (const json& wrap : body.at("wraps")) devices.push_back(wrap.at("device").get<std::string>());
    std::sort(devices.begin(), devices.end());
    return devices;
  }

  // Stores a fresh random key for kChannel at gen in the core's state. Returns a reference to the
  // stored entry.
  const SecretBytes& keepKey(std::int64_t gen = 1) {
    storeChannelKey(core->state().channelKeys, kChannel, gen, randomSecretBytes(kChannelKeyBytes));
    return *channelKey(core->state().channelKeys, kChannel, gen);
  }

  // Path of a channel's keys endpoint, or of another endpoint such as rotate.
  std::string keysPath(const std::string& channel = kChannel, const char* last = "keys") const {
    return "/v1/communities/" + kCommunity + "/channels/" + channel + "/" + last;
  }

  // The exact alert Core raises for a device missing from the signed list, with the id grouped by
  // groupedDeviceId.
  std::string warning(const std::string& deviceId) const {
    return "The relay listed a device for @bob (" + groupedDeviceId(deviceId) +
           ") that is not on that account's signed device list. No channel key was sent to it.";
  }

  TempDir dir;
  TestPki pki;
  SocksProxy socks;
  ScriptedTunnelRelay relay;
  AccountState bob;
  std::unique_ptr<Core> core;
  std::mutex mutex;
  std::map<std::string, TunnelAnswer> answers;
};

TEST_F(CommunityClient, ADeviceTheRelaySlipsUnderAViewerGetsNoWrapAndOneWarning) {
  // A device the relay adds under bob's viewer entry but which bob's signed list does not hold.
  const Ed25519KeyPair rogue = ed25519Generate();
  const std::string rogueId = deviceIdFromKey(rogue.publicKey);
  listCommunity(json::array({ownViewer(), bobViewer({deviceJson(rogueId, rogue.publicKey)})}));
  const SecretBytes key = keepKey();

  // A non-quiet refresh posts key wraps for the channel exactly once.
  core->refreshCommunities(false);
  auto posted = bodiesOf("POST", keysPath());
  ASSERT_EQ(posted.size(), 1u);
  // Only alice's device and the device on bob's signed list get wraps.
  std::vector<std::string> expected{alice().deviceId, bob.identity.deviceId};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(wrappedDevices(posted[0]), expected);
  for (const json& wrap : posted[0].at("wraps")) {
    if (wrap.at("device") != bob.identity.deviceId) continue;
    EXPECT_EQ(wrap.at("user"), "bob");
    const auto opened = openChannelKeyWrap(kChannel, 1, bob.identity.deviceId,
                                           base64Decode(wrap.at("blob").get<std::string>()), bob.identity.dskPriv);
    ASSERT_TRUE(opened) << "bob's real device can open its wrap";
    EXPECT_EQ(*opened, key);
  }
  EXPECT_EQ(alertCount(*core, warning(rogueId)), 1);
  // The identity key that signed bob's list is kept as the first key seen for bob.
  EXPECT_EQ(core->state().viewerTrust.firstKeys.at("bob"), bob.identity.aikPub);

  // The next refreshes neither warn again nor read bob's list again.
  core->refreshCommunities(true);
  core->refreshCommunities(true);
  EXPECT_EQ(alertCount(*core, warning(rogueId)), 1);
  int reads = 0;
  // bob's account is fetched once across three refreshes, so his checked list is reused.
  for (const TunnelCall& call : relay.calls()) reads += call.path == "/v1/accounts/" + bob.identity.mailbox ? 1 : 0;
  EXPECT_EQ(reads, 1);
  posted = bodiesOf("POST", keysPath());
  // Whatever later key posts there are, the rogue device stays out of each.
  for (const json& body : posted) {
    const auto devices = wrappedDevices(body);
    EXPECT_EQ(std::count(devices.begin(), devices.end(), rogueId), 0);
  }
}

TEST_F(CommunityClient, AListSignedByAnotherIdentityKeyConfirmsNoDevice) {
  listCommunity(json::array({ownViewer(), bobViewer()}));
  keepKey();
  core->refreshCommunities(false);  // bob's key is seen first here
  ASSERT_EQ(core->state().viewerTrust.firstKeys.count("bob"), 1u);

  // The relay now serves a list for bob's mailbox signed by a key of its own, with its device.
  const Ed25519KeyPair impostorKey = ed25519Generate();
  const Ed25519KeyPair impostorDevice = ed25519Generate();
  DeviceList forged;
  forged.mailbox = bob.identity.mailbox;
  forged.aik = impostorKey.publicKey;
  forged.version = 2;
  forged.ts = 1;
  forged.user = "bob";
  forged.devices.push_back({deviceIdFromKey(impostorDevice.publicKey), impostorDevice.publicKey, "x", 1});
  // The forged list carries a valid signature by the impostor key. Only its mismatch with the
  // first key held for bob can reject it.
  answer("GET /v1/accounts/" + bob.identity.mailbox,
         {200, accountAnswer(makeDeviceList(forged, impostorKey.secretKey)).dump()});
  const std::string forgedId = deviceIdFromKey(impostorDevice.publicKey);
  listCommunity(json::array({ownViewer(), bobViewer({deviceJson(forgedId, impostorDevice.publicKey)})}));
  core->refreshCommunities(false);
  for (const json& body : bodiesOf("POST", keysPath())) {
    const auto devices = wrappedDevices(body);
    EXPECT_EQ(std::count(devices.begin(), devices.end(), forgedId), 0);
  }
  EXPECT_EQ(alertCount(*core, warning(forgedId)), 1);
  EXPECT_EQ(alertCount(*core, warning(bob.identity.deviceId)), 0) << "what was confirmed before stays confirmed";
  const auto last = bodiesOf("POST", keysPath()).back();
  const auto devices = wrappedDevices(last);
  // bob's real device, confirmed earlier, still gets a wrap in the last post.
  EXPECT_EQ(std::count(devices.begin(), devices.end(), bob.identity.deviceId), 1);
  EXPECT_EQ(core->state().viewerTrust.firstKeys.at("bob"), bob.identity.aikPub) << "the first key stays";
}

TEST_F(CommunityClient, AContactIsCheckedAgainstTheIdentityKeyAlreadyHeld) {
  Contact contact;
  contact.handle = "bob";
  contact.mailbox = bob.identity.mailbox;
  contact.aik = ed25519Generate().publicKey;  // not the key bob's list is signed with
  // A stored contact's identity key is what bob's list must be signed with. His real device is
  // therefore not confirmed, and only alice's device is wrapped.
  core->state().contacts.push_back(contact);
  listCommunity(json::array({ownViewer(), bobViewer()}));
  keepKey();
  core->refreshCommunities(false);
  const auto posted = bodiesOf("POST", keysPath());
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(wrappedDevices(posted[0]), std::vector<std::string>{alice().deviceId});
  EXPECT_EQ(alertCount(*core, warning(bob.identity.deviceId)), 1);
}

TEST_F(CommunityClient, AQuietRefreshOfAFailingRelayChangesNothingAndALoudOneSaysWhy) {
  listCommunity(json::array({ownViewer()}));
  // A good list is loaded first, so the failures below have something to leave untouched.
  core->refreshCommunities(false);
  ASSERT_EQ(core->communities().size(), 1u);
  struct Case {
    TunnelAnswer reply;
    const char* loud;
  };
  // The quiet refresh (true) swallows each bad reply, and the loud one (false) throws the given
  // text; the known list survives both. A 503 shows the relay's error with its status, a 403
  // becomes the role message, and non-JSON is unreadable.
  const Case cases[] = {
      {{503, R"({"error":"busy"})"}, "Community: busy (HTTP 503)"},
      {{403, R"({"error":"forbidden"})"}, "You do not have a role that can do that."},
      {{200, "not json"}, "Community list was unreadable"},
  };
  for (const Case& c : cases) {
    answer("GET /v1/communities", c.reply);
    EXPECT_NO_THROW(core->refreshCommunities(true)) << c.loud;
    EXPECT_EQ(core->communities().size(), 1u) << c.loud;
    EXPECT_EQ(thrownMessage([&] { core->refreshCommunities(false); }), c.loud);
    EXPECT_EQ(core->communities().size(), 1u) << c.loud;
  }
}

TEST_F(CommunityClient, AnInviteCodeIsTrimmedAndLoweredAndAWrongLengthIsRefusedBeforeAnyCall) {
  answer("POST /v1/communities/join", {200, json{{"id", kCommunity}}.dump()});
  // Whitespace is trimmed and letters lowercased before the code goes into the join body.
  EXPECT_EQ(core->joinCommunity("  ABCDefgh12345678 \n"), kCommunity);
  const auto joins = bodiesOf("POST", "/v1/communities/join");
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].at("code"), "abcdefgh12345678");
  // After trimming these are 15 and 17 characters. Both are refused locally, so the join POST
  // count stays at one.
  for (const char* code : {" abcdefgh1234567 ", "abcdefgh123456789"}) {
    EXPECT_EQ(thrownMessage([&] { core->joinCommunity(code); }), "Enter the 16 character invite code");
  }
  EXPECT_EQ(bodiesOf("POST", "/v1/communities/join").size(), 1u);
}

TEST_F(CommunityClient, OnlyTextsOf1To2000BytesWithoutControlCharactersAreSent) {
  listCommunity(json::array({ownViewer()}));
  core->refreshCommunities(false);
  keepKey();
  const std::string path = "/v1/communities/" + kCommunity + "/channels/" + kChannel + "/messages";
  const std::string refused = "Write a message of 1 to 2000 characters";
  struct Case {
    std::string text;
    bool sent;
  };
  // The text is trimmed before the 1 to 2000 byte check, so the padded case posts exactly 2000
  // x's. A newline inside is allowed, but tab and DEL are not, and blank text is refused.
  const Case cases[] = {{" " + std::string(2000, 'x') + "\n", true}, {std::string(2001, 'x'), false},
                        {"", false}, {"   ", false}, {"a\tb", false}, {"a\x7f", false}, {"two\nlines", true}};
  std::size_t sent = 0;
  for (const Case& c : cases) {
    if (c.sent) {
      EXPECT_NO_THROW(core->sendChannelMessage(kCommunity, kChannel, c.text));
      ++sent;
    } else {
      EXPECT_EQ(thrownMessage([&] { core->sendChannelMessage(kCommunity, kChannel, c.text); }), refused);
    }
    // After each case, the post count equals the number of texts accepted so far, so refusals make
    // no call.
    EXPECT_EQ(bodiesOf("POST", path).size(), sent) << c.text.size();
  }
  const json body = bodiesOf("POST", path).front();
  EXPECT_EQ(body.at("gen"), 1);
  // The first post opens with the stored generation-1 key under author alice.
  EXPECT_EQ(openChannelText(*channelKey(core->state().channelKeys, kChannel, 1), kChannel, 1, "alice",
                            body.at("iv").get<std::string>(), body.at("ct").get<std::string>()),
            std::string(2000, 'x'));
}

TEST_F(CommunityClient, SendingRefusesAStaleChannelAChannelWithoutSendOrWithoutAKey) {
  // The stale flag is checked before the key: no key is stored here, yet the message is about the
  // lock.
  listCommunity(json::array({ownViewer()}), 4, true);
  core->refreshCommunities(false);
  EXPECT_EQ(thrownMessage([&] { core->sendChannelMessage(kCommunity, kChannel, "hi"); }),
            "This channel is locked until a manager resets the key.");
  listCommunity(json::array({ownViewer()}));
  core->refreshCommunities(false);
  // Not stale now, but still no key for generation 1.
  EXPECT_EQ(thrownMessage([&] { core->sendChannelMessage(kCommunity, kChannel, "hi"); }),
            "The channel key is not on this PC yet.");
  // A channel id the community does not list.
  EXPECT_EQ(thrownMessage([&] { core->sendChannelMessage(kCommunity, std::string(32, '0'), "hi"); }),
            "That channel is hidden from this account.");
}

TEST_F(CommunityClient, FetchedMessagesAreReadableOnlyWithTheKeyOfTheirGenerationAndTheirAuthor) {
  listCommunity(json::array({ownViewer()}));
  core->refreshCommunities(false);
  const SecretBytes key = randomSecretBytes(kChannelKeyBytes);
  const SealedChannelText fromBob = sealChannelText(key, kChannel, 2, "bob", "gen two");
  // Every entry reuses bob's generation-2 ciphertext. Only the by field and the optional gen field
  // vary, and a plain string is mixed in.
  const auto message = [&](const std::string& id, const char* by, json gen) {
    json m = {{"by", by}, {"ct", fromBob.ct}, {"id", id}, {"iv", fromBob.iv}, {"ts", 7}};
    if (!gen.is_null()) m["gen"] = gen;
    return m;
  };
  const std::string path = "GET /v1/communities/" + kCommunity + "/channels/" + kChannel + "/messages";
  const json messages = json::array({message(std::string(32, '1'), "bob", 2), message(std::string(32, '2'), "carol", 2),
                                     message(std::string(32, '3'), "bob", nullptr), "junk"});
  // With no wraps there is no generation-2 key, so all four entries are listed, the junk one
  // included, but marked unreadable.
  answer(path, {200, json{{"gen", 2}, {"messages", messages}, {"wraps", json::array()}}.dump()});
  core->fetchChannelMessages(kCommunity, kChannel);
  const auto& shown = core->communities()[0].channels[0].messages;
  ASSERT_EQ(shown.size(), 4u);
  for (const ChannelMessage& m : shown) EXPECT_TRUE(m.unreadable) << m.id << ": no key for generation 2 yet";

  // This device's wrap brings the key: a 47-byte blob of its own is passed over, the real one opens.
  const std::string wrap = wrapChannelKey(kChannel, 2, alice().deviceId, alice().dskPub, key);
  // Three wraps: a 47-byte blob for alice's device, the good wrap addressed to another device id,
  // and the good wrap for alice. Only the last yields the key.
  const json wraps = json::array({{{"blob", base64Encode(Bytes(47, 1))}, {"device", alice().deviceId}},
                                  {{"blob", wrap}, {"device", std::string(32, '9')}},
                                  {{"blob", wrap}, {"device", alice().deviceId}}});
  answer(path, {200, json{{"gen", 2}, {"messages", messages}, {"wraps", wraps}}.dump()});
  // Opening selects the channel and fetches it again, this time storing the generation-2 key from
  // the wraps.
  core->openChannel(kChannel);
  EXPECT_EQ(core->selectedChannel(), kChannel);
  ASSERT_NE(channelKey(core->state().channelKeys, kChannel, 2), nullptr);
  const auto& read = core->communities()[0].channels[0].messages;
  ASSERT_EQ(read.size(), 4u);
  EXPECT_FALSE(read[0].unreadable);
  EXPECT_EQ(read[0].text, "gen two");
  EXPECT_EQ(read[0].ts, 7);
  EXPECT_FALSE(read[0].mine);
  EXPECT_TRUE(read[1].unreadable) << "another author's name breaks the seal";
  EXPECT_FALSE(read[2].unreadable) << "a message without gen takes the answer's";
  // The plain-string entry stays unreadable even with the key.
  EXPECT_TRUE(read[3].unreadable);

  // The messages survive a refresh of the list, and the selected channel is fetched again.
  core->refreshCommunities(false);
  EXPECT_EQ(core->communities()[0].channels[0].messages.size(), 4u);
}

TEST_F(CommunityClient, RemovingAMemberRotatesEveryStaleChannelOnlyWithManageChannels) {
  // Each pass lists two stale channels. Removing a member rotates both channels only when perms is
  // 4, and makes no rotate call when it is 0.
  for (const int perms : {0, 4}) {
    listCommunity(json::array({ownViewer()}), perms, true, true);
    core->refreshCommunities(false);
    core->removeMember(kCommunity, "bob");
    const std::size_t rotations =
        bodiesOf("POST", keysPath(kChannel, "rotate")).size() + bodiesOf("POST", keysPath(kOtherChannel, "rotate")).size();
    EXPECT_EQ(rotations, perms == 4 ? 2u : 0u) << perms;
  }
  // Rotation posts gen 2, one above the listed gen 1, wraps only for the viewers' devices, and
  // stores the new key locally.
  const auto rotated = bodiesOf("POST", keysPath(kChannel, "rotate"));
  ASSERT_EQ(rotated.size(), 1u);
  EXPECT_EQ(rotated[0].at("gen"), 2);
  EXPECT_EQ(wrappedDevices(rotated[0]), std::vector<std::string>{alice().deviceId});
  EXPECT_NE(channelKey(core->state().channelKeys, kChannel, 2), nullptr);
}

TEST_F(CommunityClient, RotationRefusesWithoutDevicesOrWithoutManageChannelsAndStoresNothing) {
  // A viewer with no devices leaves nothing to wrap for.
  listCommunity(json::array({{{"devices", json::array()}, {"user", "bob"}}}), 4, true);
  core->refreshCommunities(false);
  EXPECT_EQ(thrownMessage([&] { core->rotateChannelKey(kCommunity, kChannel); }),
            "Nobody in this channel has a device key yet.");
  // perms 8 is refused with the role message, like perms 0 above.
  listCommunity(json::array({ownViewer()}), 8, true);
  core->refreshCommunities(false);
  EXPECT_EQ(thrownMessage([&] { core->rotateChannelKey(kCommunity, kChannel); }),
            "You do not have a role that can do that.");
  // An unknown community id is refused before anything else.
  EXPECT_EQ(thrownMessage([&] { core->rotateChannelKey(std::string(32, '0'), kChannel); }), "That community is gone");
  // No refusal leaves a key stored or a rotate posted.
  EXPECT_TRUE(core->state().channelKeys.empty());
  EXPECT_TRUE(bodiesOf("POST", keysPath(kChannel, "rotate")).empty());
}

TEST_F(CommunityClient, LocalChecksFailBeforeAnyCall) {
  // The calls made so far, so the cases can be shown to add none.
  const std::size_t before = relay.calls().size();
  const std::string bad = "not-an-id";
  struct Case {
    std::function<void()> call;
    const char* error;
  };
  // The spaced name and "x_y" fail the name rule. Ids that are not known 32-character ids, or the
  // capitalised member name, fail as gone or hidden.
  const Case cases[] = {
      {[&] { core->createCommunity("  a  b "); }, "Use 3-32 letters, numbers, spaces, or hyphens"},
      {[&] { core->createChannel(bad, "crew"); }, "Use 3-32 letters, numbers, spaces, or hyphens"},
      {[&] { core->createRole(kCommunity, "x_y", 0); }, "Use 3-32 letters, numbers, spaces, or hyphens"},
      {[&] { core->createInvite(bad); }, "That community is gone"},
      {[&] { core->deleteCommunity(bad); }, "That community is gone"},
      {[&] { core->deleteChannel(kCommunity, bad); }, "That channel is gone"},
      {[&] { core->setRolePerms(kCommunity, bad, 4); }, "That role is gone"},
      {[&] { core->setMemberRole(kCommunity, "Bob", std::string(32, '1'), true); }, "That member is gone"},
      {[&] { core->removeMember(bad, "bob"); }, "That member is gone"},
      {[&] { core->setChannelAccess(kCommunity, kChannel, {}); }, "That channel is hidden from this account."},
      {[&] { core->fetchChannelMessages(kCommunity, bad); }, "That channel is hidden from this account."},
  };
  for (const Case& c : cases) EXPECT_EQ(thrownMessage(c.call), c.error);
  EXPECT_EQ(relay.calls().size(), before);
}

}  // namespace
}  // namespace halyx::test
