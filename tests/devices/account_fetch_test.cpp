// Fetching accounts from the scripted tunnel relay and applying what it serves: first sight,
// added and removed devices, rollbacks, a changed identity key, forged and foreign lists, and
// this account's own list (links, revocations, a relay that lags behind).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/core.h"
#include "core/crypto/sign.h"
#include "core/devices/account_apply.h"
#include "core/devices/account_fetch.h"
#include "core/messaging/ratchet.h"
#include "core/messaging/signed_prekeys.h"
#include "core/wire/device_list.h"
#include "core/wire/prekey_bundle.h"
#include "support/client_core.h"
#include "support/pki.h"
#include "support/sample_account.h"
#include "support/scripted_relay.h"
#include "support/socks_proxy.h"
#include "support/temp_dir.h"
#include "support/thrown.h"

namespace halyx::test {
namespace {

using nlohmann::json;

// A device of a remote account: its signing keys and one signed prekey.
struct RemoteDevice {
  std::string name;
  // Each RemoteDevice gets a fresh signing key pair, so its id, derived from the public key,
  // differs from every other device's.
  Ed25519KeyPair dsk = ed25519Generate();
  // One signed prekey with id 7, which the tests check comes through the fetch as spkId 7.
  SignedPrekey spk = makeSignedPrekey(7, 1700000000000);

  std::string id() const { return deviceIdFromKey(dsk.publicKey); }
  // The fixed timestamp makes every entry built for a device equal, so tests that rebuild a list
  // and compare payloads can match.
  DeviceEntry entry() const { return DeviceEntry{id(), dsk.publicKey, name, 1700000000000}; }
  // The bundle is signed with this device's own secret key. That lets the fetch tell whether a
  // bundle belongs to the id it is listed under.
  SignedBlob bundle() const { return makePrekeyBundle(id(), spk, dsk.secretKey); }
};

// An account on the relay: its identity key and mailbox, which the test signs lists with.
struct RemotePerson {
  std::string user;
  std::string mailbox;
  Ed25519KeyPair aik = ed25519Generate();

  // Signs with this person's identity key. A copy with a replaced aik signs the same user and
  // mailbox under another key, which is how impostor lists are made.
  SignedBlob list(std::uint64_t version, const std::vector<const RemoteDevice*>& devices) const {
    DeviceList list;
    list.mailbox = mailbox;
    list.aik = aik.publicKey;
    list.version = version;
    list.ts = 1700000000000;
    for (const RemoteDevice* device : devices) list.devices.push_back(device->entry());
    list.user = user;
    return makeDeviceList(list, aik.secretKey);
  }
};

// Shapes a relay answer: the signed list plus a "prekeys" object keyed by device id. Devices left
// out of withPrekeys are listed without a prekey, so accountAnswer(bob.list(2, {&phone, &laptop}),
// {&laptop}) serves only the laptop's bundle.
json accountAnswer(const SignedBlob& list, const std::vector<const RemoteDevice*>& withPrekeys) {
  json prekeys = json::object();
  for (const RemoteDevice* device : withPrekeys) prekeys[device->id()] = device->bundle();
  return {{"device_list", list}, {"prekeys", prekeys}};
}

class AccountFetch : public ::testing::Test {
 protected:
  // Members initialise in declaration order (dir, pki, socks, relay, core), and this initialiser
  // list relies on it. pki needs dir's path, and core needs the relay's url and key and the socks
  // address, so reordering the fields would read them before they exist.
  AccountFetch()
      : pki(makeTestPki(dir.path() / "pki")),
        relay(pki),
        core(clientConfig(dir.path() / "profile", {relay.url(), relay.signingKey(), pki.rootPem, socks.address()})) {
    // Every test starts with an opened account for alice, so core holds an identity and its own
    // device list.
    openAccount(core, newAccount("alice"));
    bob.user = "bob";
    // A 32-character lower-case hex mailbox. The test that upper-cases it expects "invalid
    // mailbox".
    bob.mailbox = "b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0";
    phone.name = "Phone";
    laptop.name = "Laptop";
  }

  // The relay serves `answer` for every account fetch.
  void serve(const json& answer, int status = 200) {
    relay.script(loginThen([answer, status](const TunnelCall& call) {
      // Tests call serve again so the next fetch gets a different answer. The condition
      // rfind(prefix, 0) can only match at index 0, so it is a starts-with test. The trailing
      // slash keeps the POST to "/v1/accounts", which republishes a list, out of it, so that POST
      // gets 200 "{}".
      if (call.method == "GET" && call.path.rfind("/v1/accounts/", 0) == 0) return TunnelAnswer{status, answer.dump()};
      return TunnelAnswer{200, "{}"};
    }));
  }

  Contact& bobContact() {
    auto& contacts = core.state().contacts;
    // Bob's contact is created on first use with only a handle and mailbox, so the first fetch
    // finds no stored key or version.
    if (contacts.empty()) {
      Contact contact;
      contact.handle = "bob";
      contact.mailbox = bob.mailbox;
      contacts.push_back(contact);
    }
    // front() treats bob as the only contact, which holds because nothing in these tests adds
    // another.
    return contacts.front();
  }

  // fetchAccount throws on answers it refuses. The apply step then never runs and the contact is
  // left as it was.
  void fetchBob() {
    const RemoteAccount account = fetchAccount(core, RelayKind::Duz, bob.mailbox);
    applyContactAccount(core, bobContact(), account, RelayKind::Duz);
  }

  // Renders each alert as "level: text", the form the expectations use. The tests read front() as
  // the most recent alert.
  std::vector<std::string> alertTexts() const {
    std::vector<std::string> texts;
    for (const Alert& alert : core.state().alerts) texts.push_back(alert.level + ": " + alert.text);
    return texts;
  }

  // Declared first because the pki and the core profile live under its path. Being first, it is
  // also destroyed last.
  TempDir dir;
  TestPki pki;
  SocksProxy socks;
  ScriptedTunnelRelay relay;
  Core core;
  RemotePerson bob;
  RemoteDevice phone;
  RemoteDevice laptop;
};

TEST_F(AccountFetch, FirstSightRemembersTheKeyAndTheDevicesWithTheirPrekeys) {
  serve(accountAnswer(bob.list(1, {&phone}), {&phone}));
  fetchBob();
  const Contact& contact = bobContact();
  EXPECT_EQ(contact.aik, bob.aik.publicKey);
  EXPECT_EQ(contact.version, 1u);
  EXPECT_GT(contact.lastFetched, 0);
  ASSERT_EQ(contact.devices.size(), 1u);
  EXPECT_EQ(contact.devices[0].id, phone.id());
  EXPECT_EQ(contact.devices[0].name, "Phone");
  ASSERT_TRUE(contact.devices[0].prekey);
  EXPECT_EQ(contact.devices[0].prekey->spk, phone.spk.publicKey);
  EXPECT_EQ(contact.devices[0].prekey->spkId, 7u);
  EXPECT_TRUE(core.state().alerts.empty());
}

TEST_F(AccountFetch, ANewerListAnnouncesAddedAndRemovedDevicesAndDropsTheirSessions) {
  serve(accountAnswer(bob.list(1, {&phone}), {&phone}));
  fetchBob();
  // A session for the phone is planted so the later removal can be seen dropping it.
  auto sessions = std::make_shared<SessionMap>();
  (*sessions)[phone.id()] = {sampleSession()};
  core.state().sessions = sessions;

  // Version 2 adds the laptop but serves only the laptop's prekey, so the phone must keep the
  // prekey stored by the first fetch.
  serve(accountAnswer(bob.list(2, {&phone, &laptop}), {&laptop}));
  fetchBob();
  ASSERT_EQ(bobContact().devices.size(), 2u);
  ASSERT_TRUE(bobContact().devices[0].prekey) << "the phone keeps the prekey it had";
  EXPECT_EQ(alertTexts(), std::vector<std::string>{"warn: @bob added a new device: \"Laptop\" (" +
                                                   groupedDeviceId(laptop.id()) + ")"});

  // Version 3 drops the phone. The contact ends with the laptop alone, an info alert heads the
  // list, and the phone's sessions are gone.
  serve(accountAnswer(bob.list(3, {&laptop}), {&laptop}));
  fetchBob();
  ASSERT_EQ(bobContact().devices.size(), 1u);
  EXPECT_EQ(bobContact().devices[0].id, laptop.id());
  EXPECT_EQ(bobContact().version, 3u);
  EXPECT_EQ(alertTexts().front(), "info: @bob removed device \"Phone\"");
  EXPECT_FALSE(core.state().sessions->contains(phone.id()));
}

TEST_F(AccountFetch, AnOlderListIsIgnoredWithARollbackWarning) {
  serve(accountAnswer(bob.list(3, {&phone}), {&phone}));
  fetchBob();
  // Version 2 after version 3 is older, so the laptop it adds is not taken and the contact stays
  // at version 3 with one device.
  serve(accountAnswer(bob.list(2, {&phone, &laptop}), {}));
  fetchBob();
  EXPECT_EQ(bobContact().version, 3u);
  EXPECT_EQ(bobContact().devices.size(), 1u);
  EXPECT_EQ(alertTexts(), std::vector<std::string>{"warn: Skyhold served an OLD device list for @bob (rollback ignored)."});
}

TEST_F(AccountFetch, AListUnderAnotherIdentityKeyWaitsForTheUser) {
  serve(accountAnswer(bob.list(1, {&phone}), {&phone}));
  fetchBob();
  // The impostor copies bob's user and mailbox and swaps only the identity key. Its version 9
  // shows that a higher version does not get the list adopted.
  RemotePerson impostor = bob;
  impostor.aik = ed25519Generate();
  const SignedBlob forgedList = impostor.list(9, {&laptop});
  serve(accountAnswer(forgedList, {&laptop}));
  fetchBob();
  fetchBob();  // the same pending list again raises no second alert

  // The changed key is held aside: keyChanged is set, the list and relay name are kept as pending,
  // and key, version and devices stay as first seen.
  const Contact& contact = bobContact();
  EXPECT_TRUE(contact.keyChanged);
  ASSERT_TRUE(contact.pendingList);
  EXPECT_EQ(contact.pendingList->payload, forgedList.payload);
  EXPECT_EQ(contact.pendingRelay, "Skyhold");
  EXPECT_EQ(contact.aik, bob.aik.publicKey);
  EXPECT_EQ(contact.version, 1u);
  ASSERT_EQ(contact.devices.size(), 1u);
  EXPECT_EQ(contact.devices[0].id, phone.id());
  EXPECT_EQ(alertTexts(), std::vector<std::string>{
                              "danger: Safety number with @bob CHANGED (seen via Skyhold). Messages to/from @bob are "
                              "paused until you verify the new safety number."});
}

TEST_F(AccountFetch, RefusesWhatCannotBeTrusted) {
  SignedBlob tampered = bob.list(1, {&phone});
  // Flips one signature character so it always differs: an 'A' becomes 'B', anything else becomes
  // 'A'.
  tampered.sig[5] = tampered.sig[5] == 'A' ? 'B' : 'A';
  // Carol shares bob's key but has another mailbox, so her list is validly signed yet names a
  // mailbox other than the one asked for.
  RemotePerson carol = bob;
  carol.mailbox = "c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0";
  struct Case {
    std::string name;
    json answer;
    int status;
    std::string error;
  };
  // A missing or non-object list reads as a bad signature, like a forged one. A 404 gets its own
  // message, while the 429 shows the relay's error code with the HTTP status.
  const std::vector<Case> cases = {
      {"forged", accountAnswer(tampered, {}), 200, "device list signature INVALID (relay tampering?)"},
      {"not a list", json{{"device_list", "x"}}, 200, "device list signature INVALID (relay tampering?)"},
      {"no list", json::object(), 200, "device list signature INVALID (relay tampering?)"},
      {"another mailbox", accountAnswer(carol.list(1, {&phone}), {}), 200, "relay returned a list for a different mailbox"},
      {"unknown", json{{"error", "not_found"}}, 404, "that mailbox was not found on Skyhold"},
      {"refused", json{{"error", "rate_limited"}}, 429, "fetch mailbox: rate_limited (HTTP 429)"},
  };
  for (const Case& c : cases) {
    serve(c.answer, c.status);
    EXPECT_EQ(thrownMessage([&] { fetchAccount(core, RelayKind::Duz, bob.mailbox); }), c.error) << c.name;
  }
  // Calls are counted first, so an unchanged count shows the upper-case mailbox is refused before
  // anything is sent.
  const std::size_t calls = relay.calls().size();
  EXPECT_EQ(thrownMessage([&] { fetchAccount(core, RelayKind::Duz, "B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0"); }),
            "invalid mailbox");
  EXPECT_EQ(relay.calls().size(), calls) << "nothing is asked for an invalid mailbox";
}

TEST_F(AccountFetch, KeepsOnlyPrekeysSignedByTheDeviceTheyAreListedUnder) {
  json answer = accountAnswer(bob.list(1, {&phone, &laptop}), {});
  // The laptop's bundle fails the signature check under the phone's id, and a numeric payload is
  // not a bundle at all. Both are dropped while the list keeps its two devices.
  answer["prekeys"][phone.id()] = laptop.bundle();  // the laptop's bundle under the phone's id
  answer["prekeys"][laptop.id()] = json{{"payload", 5}};
  serve(answer);
  const RemoteAccount account = fetchAccount(core, RelayKind::Duz, bob.mailbox);
  EXPECT_EQ(account.list.devices.size(), 2u);
  EXPECT_TRUE(account.prekeys.empty());
}

class OwnAccountFetch : public AccountFetch {
 protected:
  // The base constructor has already opened alice's account, so the identity's mailbox is set by
  // now.
  OwnAccountFetch() : ownMailbox(core.state().identity.mailbox) {}

  // This account's list at `version` naming this device (unless left out) and `others`, signed
  // with the account's own identity key.
  SignedBlob ownList(std::uint64_t version, const std::vector<const RemoteDevice*>& others, bool withThisDevice = true) {
    const Identity& id = core.state().identity;
    DeviceList list;
    list.mailbox = id.mailbox;
    list.aik = id.aikPub;
    list.version = version;
    list.ts = 1700000000000;
    // This device's entry comes from the identity itself. Leaving it out gives a list under which
    // this device counts as revoked.
    if (withThisDevice) list.devices.push_back(DeviceEntry{id.deviceId, id.dskPub, id.deviceName, 1700000000000});
    for (const RemoteDevice* device : others) list.devices.push_back(device->entry());
    list.user = id.handle;
    // Signed with the account's private identity key, so these lists pass the same check as one
    // made on the primary.
    return makeDeviceList(list, id.aikPriv);
  }

  void fetchOwn() {
    // Unlike fetchBob, no contact is involved: the fetched account is applied to this device's own
    // identity and prekeys.
    applyOwnAccount(core, fetchAccount(core, RelayKind::Duz, ownMailbox), RelayKind::Duz);
  }

  std::string ownMailbox;
};

TEST_F(OwnAccountFetch, ANewerOwnListIsAdoptedWithItsLinksAndRevocations) {
  // Version 2 names the laptop with a prekey. The list becomes myList, the laptop's prekey joins
  // ownPrekeys, and a warning names the link.
  serve(accountAnswer(ownList(2, {&laptop}), {&laptop}));
  fetchOwn();
  EXPECT_EQ(core.state().identity.myList.payload, ownList(2, {&laptop}).payload);
  ASSERT_TRUE(core.state().ownPrekeys.contains(laptop.id()));
  EXPECT_EQ(core.state().ownPrekeys.at(laptop.id()).spkId, 7u);
  EXPECT_EQ(alertTexts(), std::vector<std::string>{"warn: New device linked to your account: \"Laptop\" (" +
                                                   groupedDeviceId(laptop.id()) + ")"});

  // Version 3 leaves the laptop out, so its prekey goes and a revocation warning follows. This
  // device is still listed and is not revoked.
  serve(accountAnswer(ownList(3, {}), {}));
  fetchOwn();
  EXPECT_FALSE(core.state().ownPrekeys.contains(laptop.id()));
  EXPECT_EQ(alertTexts().front(), "warn: Device \"Laptop\" was revoked from your account.");
  EXPECT_FALSE(core.isRevoked());
}

TEST_F(OwnAccountFetch, ThisDeviceLearnsOnceThatItWasRevoked) {
  // Leaving this device out of version 2 marks it revoked. Version 3 leaves it out again and must
  // not raise the danger alert a second time.
  serve(accountAnswer(ownList(2, {&laptop}, false), {}));
  fetchOwn();
  EXPECT_TRUE(core.isRevoked());
  serve(accountAnswer(ownList(3, {&laptop, &phone}, false), {}));
  fetchOwn();
  int revokedAlerts = 0;
  for (const std::string& text : alertTexts()) {
    if (text == "danger: THIS device has been revoked from @alice. It can no longer send or receive.") ++revokedAlerts;
  }
  EXPECT_EQ(revokedAlerts, 1);
}

TEST_F(OwnAccountFetch, ARelayWithAnOlderOwnListGetsTheNewerOneAgain) {
  // The local list is at version 5 before the relay serves version 4.
  core.state().identity.myList = ownList(5, {});
  serve(accountAnswer(ownList(4, {&laptop}), {}));
  fetchOwn();
  EXPECT_EQ(core.state().identity.myList.payload, ownList(5, {}).payload);
  bool published = false;
  for (const TunnelCall& call : relay.calls()) {
    // published holds the result for the last POST to "/v1/accounts", so the check is that the
    // latest publish carried the local version 5 list.
    if (call.method == "POST" && call.path == "/v1/accounts") published = json::parse(call.body) == json(ownList(5, {}));
  }
  EXPECT_TRUE(published);
  // Republishing raises no alert, unlike the rollback of a contact's list.
  EXPECT_TRUE(core.state().alerts.empty());
}

TEST_F(OwnAccountFetch, AnotherIdentityKeyForTheOwnHandleOnlyWarns) {
  // Default-constructed, so it gets a freshly generated key while claiming alice's handle and
  // mailbox.
  RemotePerson impostor;
  impostor.user = "alice";
  impostor.mailbox = ownMailbox;
  const SignedBlob before = core.state().identity.myList;
  serve(accountAnswer(impostor.list(9, {&laptop}), {&laptop}));
  fetchOwn();
  // The own list and ownPrekeys are untouched, and only a danger alert records the different key.
  EXPECT_EQ(core.state().identity.myList.payload, before.payload);
  EXPECT_TRUE(core.state().ownPrekeys.empty());
  EXPECT_EQ(alertTexts(),
            std::vector<std::string>{"danger: Skyhold serves a DIFFERENT identity key for your own handle @alice."});
}

}  // namespace
}  // namespace halyx::test
