// sample_account.cpp: a complete account model for tests.
#include "support/sample_account.h"

#include "core/crypto/encoding.h"
#include "core/crypto/random.h"
#include "core/wire/device_list.h"

namespace halyx::test {

// The list has version 3 and one device entry built from dsk, its user is always "alice" whatever
// the mailbox, and makeDeviceList signs it with aik's secret key.
SignedBlob sampleDeviceList(const Ed25519KeyPair& aik, const Ed25519KeyPair& dsk, const std::string& mailbox) {
  DeviceList list;
  list.mailbox = mailbox;
  list.aik = aik.publicKey;
  list.version = 3;
  list.ts = 1700000000000;
  list.devices.push_back(DeviceEntry{deviceIdFromKey(dsk.publicKey), dsk.publicKey, "Linux PC", 1700000000000});
  list.user = "alice";
  return makeDeviceList(list, aik.secretKey);
}

// Counters get distinct non-zero values (ns 4, nr 2, pn 9) and one skipped key, whose id "k1" also
// appears in skippedOrder.
RatchetSession sampleSession() {
  RatchetSession session;
  session.rk = randomSecretBytes(32);
  session.dhsPublic = randomBytes(32);
  session.dhsSecret = randomSecretBytes(32);
  session.dhr = randomBytes(32);
  session.cks = randomSecretBytes(32);
  session.ns = 4;
  session.nr = 2;
  session.pn = 9;
  session.skipped["k1"] = randomSecretBytes(32);
  session.skippedOrder = {"k1"};
  session.ad = randomBytes(64);
  session.pendingInit = true;
  session.initEk = randomBytes(32);
  session.initSpkId = 7;
  session.initIk = randomBytes(32);
  return session;
}

AccountState sampleAccount() {
  // Fresh keys on each call, so two sample accounts differ in keys and every random field.
  const Ed25519KeyPair aik = ed25519Generate();
  const Ed25519KeyPair dsk = ed25519Generate();
  AccountState state;
  Identity& id = state.identity;
  id.handle = "alice";
  id.mailbox = kSampleMailbox;
  id.verifierId2 = "id2";
  id.verifierId3 = "id3";
  id.verifierChip = "chip";
  id.verifierEd = randomBytes(32);
  id.verifierX = randomBytes(32);
  id.aikPub = aik.publicKey;
  id.aikPriv = aik.secretKey;
  id.deviceId = deviceIdFromKey(dsk.publicKey);
  id.deviceName = "Schreibtisch \xE2\x80\x93 B\xC3\xBCro";
  id.pinSalt = base64Encode(randomBytes(16));
  const std::string check = base64Encode(randomBytes(32));
  // pinCheck holds the bytes of the base64 text, not the raw random bytes.
  id.pinCheck.assign(check.begin(), check.end());
  id.emailId = "e1";
  id.emailBound = true;
  id.emailVerified = true;
  id.dskPub = dsk.publicKey;
  id.dskPriv = dsk.secretKey;
  SignedPrekey spk;
  spk.id = 42;
  spk.publicKey = randomBytes(32);
  spk.secretKey = randomSecretBytes(32);
  spk.created = 1700000000123;
  id.spks.push_back(std::move(spk));
  // The list is signed with the same aik stored in the identity and names dsk, so it matches
  // id.aikPub and id.deviceId.
  id.myList = sampleDeviceList(aik, dsk, kSampleMailbox);
  id.revoked = true;

  Contact bob;
  bob.handle = "bob";
  bob.mailbox = "ffffffffffffffffffffffffffffffff";
  bob.aik = randomBytes(32);
  bob.verified = true;
  bob.request = true;
  bob.version = 12;
  bob.keyChanged = true;
  bob.devices.push_back(ContactDevice{"d1", randomBytes(32), "Bob's \xF0\x9F\x93\xB1", DevicePrekey{randomBytes(32), 5, 99}});
  // The second device has no prekey, unlike d1.
  bob.devices.push_back(ContactDevice{"d2", randomBytes(32), "laptop", std::nullopt});
  bob.pendingList = SignedBlob{"cGF5bG9hZA==", "c2ln"};
  bob.pendingRelay = "Skyhold";
  state.contacts.push_back(bob);
  // Carol sets only handle, aik and blocked; every other field keeps its default, including an
  // empty mailbox.
  Contact carol;
  carol.handle = "carol";
  carol.aik = randomBytes(32);
  carol.blocked = true;
  state.contacts.push_back(carol);

  state.conversations["bob"] = Conversation::fromMessages(
      {StoredMessage{"m1", 10, true, "hi \xE2\x9C\x8C", "Skyhold", "d0"},
       StoredMessage{"m2", 11, false, "line\nbreak \"quoted\"", "Skyhold", "d1"}});
  addAlert(state.alerts, "warn", "a warning", 20);
  addAlert(state.alerts, "info", "news", 21);
  // One session map entry, "bob:d1", holds two sessions.
  state.sessions = std::make_shared<const SessionMap>(SessionMap{{"bob:d1", {sampleSession(), sampleSession()}}});
  state.ownPrekeys["own"] = DevicePrekey{randomBytes(32), 42, 1700000000123};
  state.seen = std::make_shared<const SeenIds>(SeenIds{"m1", "m2"});
  state.outbox = {OutboxItem{RelayKind::Duz, "bob", "still \"queued\"", "0123456789abcdef0123456789abcdef", 1700000000999,
                             "send via Skyhold: HTTP 502"},
                  OutboxItem{RelayKind::Local, "carol", "second", "fedcba9876543210fedcba9876543210", 1700000001000, ""}};
  // One held envelope of 600 bytes, each 0x5a.
  state.held["bob"] = {HeldEnvelope{RelayKind::Duz, Bytes(600, 0x5a), 1700000000500}};
  state.requestsOpen = false;
  state.tos = 3;
  state.pins = {kSampleChannel};
  state.seenReports = {kSampleMailbox};
  state.avatar = randomBytes(4096);
  // Two key generations, 1 and 2, for kSampleChannel, the same channel that is pinned.
  state.channelKeys[kSampleChannel][1] = randomSecretBytes(32);
  state.channelKeys[kSampleChannel][2] = randomSecretBytes(32);
  return state;
}

// Unlike sampleAccount, also sets currentSpkId and currentSpkCreated to match its single prekey,
// id 1.
AccountState newAccount(const std::string& user, std::uint64_t version) {
  const Ed25519KeyPair aik = ed25519Generate();
  const Ed25519KeyPair dsk = ed25519Generate();
  AccountState state;
  Identity& id = state.identity;
  id.handle = user;
  id.mailbox = hexEncode(randomBytes(16));
  id.aikPub = aik.publicKey;
  id.aikPriv = aik.secretKey;
  id.deviceId = deviceIdFromKey(dsk.publicKey);
  id.deviceName = "Linux PC";
  id.dskPub = dsk.publicKey;
  id.dskPriv = dsk.secretKey;
  SignedPrekey spk;
  spk.id = 1;
  spk.publicKey = randomBytes(32);
  spk.secretKey = randomSecretBytes(32);
  spk.created = 1700000000000;
  id.spks.push_back(std::move(spk));
  state.currentSpkId = 1;
  state.currentSpkCreated = 1700000000000;
  // Built last, because resignedDeviceList reads the mailbox, keys and device fields filled above.
  id.myList = resignedDeviceList(state, version, user);
  return state;
}

SignedBlob resignedDeviceList(const AccountState& account, std::uint64_t version, const std::string& user) {
  const Identity& id = account.identity;
  DeviceList list;
  list.mailbox = id.mailbox;
  list.aik = id.aikPub;
  list.version = version;
  // ts rises with version: version 1 gives 1700000000001 and version 2 gives 1700000000002, so a
  // later version always has a later ts.
  list.ts = 1700000000000 + static_cast<std::int64_t>(version);
  list.devices.push_back(DeviceEntry{id.deviceId, id.dskPub, id.deviceName, 1700000000000});
  list.user = user;
  return makeDeviceList(list, id.aikPriv);
}

}  // namespace halyx::test
