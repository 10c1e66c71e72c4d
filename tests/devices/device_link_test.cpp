// Linking and revoking devices against the scripted tunnel relay: the primary's lookup, approval
// and revocation with their refusals, and the new computer's offer, wait and arrival.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/core.h"
#include "core/crypto/dh.h"
#include "core/crypto/encoding.h"
#include "core/crypto/hpke.h"
#include "core/crypto/sign.h"
#include "core/devices/account_fetch.h"
#include "core/devices/device_link.h"
#include "core/wire/device_list.h"
#include "core/wire/link_offer.h"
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

// Copies the text's characters byte for byte into SecretBytes, the type the PIN parameters take.
SecretBytes pinOf(const std::string& text) { return SecretBytes(text.begin(), text.end()); }

// The fixture holds no Core. Each test makes its own through profile(name), so a primary, a linked
// device and a new computer can share one relay from separate profile directories.
class DeviceLink : public ::testing::Test {
 protected:
  // pki is built under dir, which is declared before it and so already exists.
  DeviceLink() : pki(makeTestPki(dir.path() / "pki")), relay(pki) {}

  AppConfig profile(const std::string& name) {
    return clientConfig(dir.path() / name, {relay.url(), relay.signingKey(), pki.rootPem, socks.address()});
  }

  // The relay answers `path` (method and path of the inner call) with `answer`, every other call
  // with 200 "{}", and logs devices in.
  void serve(std::map<std::string, TunnelAnswer> answers) {
    // Keys are the method and path joined by one space, as in "GET /v1/link/<CODE>". Any call
    // without a key gets 200 "{}", so serve({}) lets every inner call succeed with an empty
    // object.
    relay.script(loginThen([answers](const TunnelCall& call) {
      const auto found = answers.find(call.method + " " + call.path);
      return found == answers.end() ? TunnelAnswer{200, "{}"} : found->second;
    }));
  }

  // Matches both method and path exactly and keeps the relay's recorded order, so back() is the
  // latest matching call.
  std::vector<TunnelCall> callsTo(const std::string& method, const std::string& path) const {
    std::vector<TunnelCall> found;
    for (const TunnelCall& call : relay.calls()) {
      if (call.method == method && call.path == path) found.push_back(call);
    }
    return found;
  }

  TempDir dir;
  TestPki pki;
  SocksProxy socks;
  ScriptedTunnelRelay relay;
};

struct NewDevice {
  // Each NewDevice has its own key pair, and its id is derived from the public key. That lets a
  // lookup check that a served key belongs to the typed code.
  Ed25519KeyPair keys = ed25519Generate();
  std::string id() const { return deviceIdFromKey(keys.publicKey); }
  // The offer carries the fingerprint of the same key, as linkComplete receives it on the primary.
  LinkOffer offer(const std::string& name = "Laptop") const {
    return LinkOffer{id(), name, linkFingerprint(keys.publicKey), keys.publicKey};
  }
  // The JSON the relay gives for a lookup, with the key in base64 and the name always "Laptop".
  json lookupAnswer() const {
    return {{"device_id", id()}, {"name", "Laptop"}, {"dsk", base64Encode(keys.publicKey)}};
  }
};

// The typed code as people might type it: lower case, in groups joined by dashes.
std::string typedCode(const std::string& id) {
  std::string typed;
  // Cuts the id into groups of four, with a dash before every group but the first: "abcd1234ef"
  // becomes "abcd-1234-ef".
  for (std::size_t at = 0; at < id.size(); at += 4) typed += (at ? "-" : "") + id.substr(at, 4);
  return typed;
}

std::string upper(std::string text) {
  // The cast to unsigned char keeps toupper's argument valid for bytes above 127, which would
  // otherwise arrive negative.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST_F(DeviceLink, LookupTakesTheCodeAsTypedAndChecksTheOfferAgainstIt) {
  Core primary(profile("primary"));
  openAccount(primary, newAccount("alice"));
  const NewDevice laptop;
  // The relay is asked under the upper-cased id while the test passes typedCode. The lookup must
  // therefore drop dashes and fix case before building the path.
  const std::string path = "/v1/link/" + upper(laptop.id());
  serve({{"GET " + path, {200, laptop.lookupAnswer().dump()}}});
  const LinkOffer offer = linkLookup(primary, RelayKind::Duz, typedCode(laptop.id()));
  EXPECT_EQ(offer.deviceId, laptop.id());
  EXPECT_EQ(offer.name, "Laptop");
  EXPECT_EQ(offer.dsk, laptop.keys.publicKey);
  EXPECT_EQ(offer.fingerprint, linkFingerprint(laptop.keys.publicKey));
  // Exactly one GET shows the lookup asks the relay once per call.
  EXPECT_EQ(callsTo("GET", path).size(), 1u);

  const NewDevice other;
  json wrongKey = laptop.lookupAnswer();
  wrongKey["dsk"] = base64Encode(other.keys.publicKey);
  struct Case {
    std::string name;
    TunnelAnswer answer;
    std::string error;
  };
  // The first three answers must fail the lookup's check that the served key and id agree with the
  // code: another device's key, another device's whole answer, and a key too short to be one. A
  // 404 surfaces the relay's error and status.
  const std::vector<Case> cases = {
      {"key of another id", {200, wrongKey.dump()}, "relay returned inconsistent device"},
      {"offer under another code", {200, other.lookupAnswer().dump()}, "relay returned inconsistent device"},
      {"short key", {200, json{{"device_id", laptop.id()}, {"name", "x"}, {"dsk", "AAAA"}}.dump()},
       "relay returned inconsistent device"},
      {"unknown code", {404, R"({"error":"not_found"})"}, "link lookup: not_found (HTTP 404)"},
  };
  for (const Case& c : cases) {
    serve({{"GET " + path, c.answer}});
    // Passing the bare id shows an untyped code is accepted too.
    EXPECT_EQ(thrownMessage([&] { linkLookup(primary, RelayKind::Duz, laptop.id()); }), c.error) << c.name;
  }
}

TEST_F(DeviceLink, ApprovalPublishesTheNewListAndSealsTheUsernameForTheNewDevice) {
  Core primary(profile("primary"));
  openAccount(primary, newAccount("alice"));
  const NewDevice laptop;
  const std::string completePath = "/v1/link/" + upper(laptop.id()) + "/complete";
  serve({});
  // Approving adds the laptop to a new version of the primary's list, publishes it, and posts a
  // sealed note to the link's complete path.
  linkComplete(primary, RelayKind::Duz, typedCode(laptop.id()), laptop.offer());

  const auto list = readDeviceList(primary.state().identity.myList);
  ASSERT_TRUE(list);
  // The opened account starts at version 1 with the primary alone, so approval gives version 2
  // with the laptop second.
  EXPECT_EQ(list->version, 2u);
  ASSERT_EQ(list->devices.size(), 2u);
  EXPECT_EQ(list->devices[1].id, laptop.id());
  EXPECT_EQ(list->devices[1].name, "Laptop");
  const auto published = callsTo("POST", "/v1/accounts");
  ASSERT_FALSE(published.empty());
  // The last publish to "/v1/accounts" carries exactly the list the primary now holds.
  EXPECT_EQ(json::parse(published.back().body), json(primary.state().identity.myList));

  const auto completes = callsTo("POST", completePath);
  ASSERT_EQ(completes.size(), 1u);
  // The note is base64 of the HPKE encapsulation followed by the ciphertext, the same layout
  // noteFor builds.
  const Bytes note = base64Decode(json::parse(completes[0].body).at("note").get<std::string>());
  // The note must be longer than the encapsulation alone, so the split below leaves ciphertext to
  // open.
  ASSERT_GT(note.size(), kHpkeEncSize);
  // The laptop's Ed25519 secret is converted to X25519, the form the note was sealed to.
  const SecretBytes secret = ed25519SecretToX25519(laptop.keys.secretKey);
  const auto opened = hpkeOpen(secret, ByteView(note.data(), kHpkeEncSize), kLinkNoteInfo, {},
                               ByteView(note.data() + kHpkeEncSize, note.size() - kHpkeEncSize), {}, 0);
  ASSERT_TRUE(opened);
  // The plaintext is the handle. The new-computer tests show it becoming the linked device's
  // handle.
  EXPECT_EQ(std::string(opened->plaintext.begin(), opened->plaintext.end()), "alice");
  EXPECT_EQ(primary.state().alerts.front().text,
            "New device linked to your account: \"Laptop\" (" + groupedDeviceId(laptop.id()) + ")");

  // Approving the same device a second time is refused.
  EXPECT_EQ(thrownMessage([&] { linkComplete(primary, RelayKind::Duz, laptop.id(), laptop.offer()); }),
            "device already linked");
}

TEST_F(DeviceLink, TheEleventhDeviceIsRefused) {
  Core primary(profile("primary"));
  openAccount(primary, newAccount("alice"));
  serve({});
  // Nine devices join the primary, giving ten in the list.
  for (int added = 0; added < 9; ++added) {
    const NewDevice device;
    linkComplete(primary, RelayKind::Duz, device.id(), device.offer("Device " + std::to_string(added)));
  }
  const NewDevice eleventh;
  // The eleventh is refused and the list stays at ten entries.
  EXPECT_EQ(thrownMessage([&] { linkComplete(primary, RelayKind::Duz, eleventh.id(), eleventh.offer()); }),
            "device limit reached");
  EXPECT_EQ(readDeviceList(primary.state().identity.myList)->devices.size(), 10u);
}

TEST_F(DeviceLink, RevocationRemovesTheDeviceFromTheNextList) {
  Core primary(profile("primary"));
  openAccount(primary, newAccount("alice"));
  serve({});
  const NewDevice laptop;
  linkComplete(primary, RelayKind::Duz, laptop.id(), laptop.offer());
  // Gives the laptop an entry in ownPrekeys so the revocation can be seen removing it.
  primary.state().ownPrekeys[laptop.id()] = DevicePrekey{Bytes(32, 1), 3, 5};

  const std::string ownId = primary.state().identity.deviceId;
  // Two refusals: revoking the primary's own id, and an id that is not in the list.
  EXPECT_EQ(thrownMessage([&] { revokeDevice(primary, ownId); }), "the primary device cannot revoke itself");
  EXPECT_EQ(thrownMessage([&] { revokeDevice(primary, NewDevice().id()); }), "unknown device");

  revokeDevice(primary, laptop.id());
  const auto list = readDeviceList(primary.state().identity.myList);
  ASSERT_TRUE(list);
  // Linking made version 2 and the refused revocations bumped nothing, so revoking the laptop
  // gives version 3.
  EXPECT_EQ(list->version, 3u);
  ASSERT_EQ(list->devices.size(), 1u);
  EXPECT_EQ(list->devices[0].id, ownId);
  EXPECT_FALSE(primary.state().ownPrekeys.contains(laptop.id()));
  EXPECT_EQ(primary.state().alerts.front().text,
            "Revoked device \"Laptop\". It can no longer authenticate or receive new messages.");
  // The revoked list is published the same way a linked one is.
  EXPECT_EQ(json::parse(callsTo("POST", "/v1/accounts").back().body), json(primary.state().identity.myList));
}

TEST_F(DeviceLink, OnlyTheOpenPrimaryLinksAndRevokes) {
  Core linked(profile("linked"));
  AccountState account = newAccount("alice");
  // Without the private identity key, the opened account acts as a linked device rather than the
  // primary.
  account.identity.aikPriv.clear();
  openAccount(linked, account);
  const NewDevice laptop;
  EXPECT_EQ(thrownMessage([&] { linkLookup(linked, RelayKind::Duz, laptop.id()); }),
            "only the primary device can link new devices");
  EXPECT_EQ(thrownMessage([&] { linkComplete(linked, RelayKind::Duz, laptop.id(), laptop.offer()); }),
            "only the primary device can link new devices");
  EXPECT_EQ(thrownMessage([&] { revokeDevice(linked, laptop.id()); }), "only the primary device can revoke devices");
  linked.logout();
  // After logout the locked state is reported instead of the role.
  EXPECT_EQ(thrownMessage([&] { linkLookup(linked, RelayKind::Duz, laptop.id()); }), "halyx is locked");
  EXPECT_EQ(thrownMessage([&] { revokeDevice(linked, laptop.id()); }), "halyx is locked");
  // Every refusal happened before any call reached the relay.
  EXPECT_TRUE(relay.calls().empty());
}

// The new computer: its offer, a wait, and the arrival once the primary approved.
class NewComputer : public DeviceLink {
 protected:
  // account is a fresh alice account never opened in any core; the test acts as its primary by
  // signing lists with its key. computer starts as an empty profile.
  NewComputer() : account(newAccount("alice")), computer(profile("new")) {}

  // The status answer the relay gives once the primary listed the pending device and left `note`.
  json doneAnswer(const std::string& note, bool listed = true) {
    // Reads the pending link, so this is valid only after startLink.
    const auto& link = *computer.pendingLink();
    DeviceList list = *readDeviceList(account.identity.myList);
    // Set to version 2, the list as it stands after approval.
    list.version = 2;
    // With listed false the device is left out, a case the new computer must refuse.
    if (listed) {
      list.devices.push_back(
          DeviceEntry{deviceIdFromKey(link.keys.publicKey), link.keys.publicKey, link.deviceName, 1700000000000});
    }
    return {{"done", true}, {"mailbox", account.identity.mailbox}, {"note", note},
            {"device_list", makeDeviceList(list, account.identity.aikPriv)}};
  }

  std::string noteFor(const std::string& username) {
    // Seals the username to the X25519 form of the pending device's key. It then encodes the
    // encapsulation followed by the ciphertext, the layout of the primary's note.
    const Bytes recipient = ed25519PublicToX25519(computer.pendingLink()->keys.publicKey);
    const HpkeSealed sealed = hpkeSeal(recipient, kLinkNoteInfo, {}, username, {}, 0);
    return base64Encode(concatBytes({sealed.enc, sealed.ciphertext}));
  }

  // The status path uses the pending link's id, so it too needs startLink first.
  std::string statusPath() const { return "/v1/link/" + computer.pendingLink()->linkId + "/status"; }

  AccountState account;
  Core computer;
};

TEST_F(NewComputer, OffersASignedKeyAndWaitsUntilThePrimaryApproves) {
  serve({});
  computer.startLink(RelayKind::Duz, "Laptop", pinOf("laptop pin 1"));
  ASSERT_TRUE(computer.hasPendingLink());
  const auto offers = callsTo("POST", "/v1/link");
  ASSERT_EQ(offers.size(), 1u);
  // The offer is posted without a token.
  EXPECT_EQ(offers[0].token, "");
  // The body is a signed blob whose offer names the pending link's key, id and name.
  const auto blob = readSignedBlob(json::parse(offers[0].body));
  ASSERT_TRUE(blob);
  const auto offer = readLinkOffer(*blob);
  ASSERT_TRUE(offer);
  const PendingLink& link = *computer.pendingLink();
  EXPECT_EQ(offer->dsk, link.keys.publicKey);
  EXPECT_EQ(offer->linkId, link.linkId);
  EXPECT_EQ(offer->name, "Laptop");

  serve({{"GET " + statusPath(), {200, R"({"done":false})"}}});
  // While the relay says not done, polling returns false and no account file is written.
  EXPECT_FALSE(computer.pollLinkStatus());
  EXPECT_FALSE(computer.halyxFileExists());

  // Done with a list naming this device: the link is used up, and the device unlocks with the
  // account's handle, mailbox and public key.
  serve({{"GET " + statusPath(), {200, doneAnswer(noteFor("alice")).dump()}}});
  EXPECT_TRUE(computer.pollLinkStatus());
  EXPECT_FALSE(computer.hasPendingLink());
  EXPECT_TRUE(computer.isUnlocked());
  const Identity& identity = computer.state().identity;
  EXPECT_EQ(identity.handle, "alice");
  EXPECT_EQ(identity.mailbox, account.identity.mailbox);
  EXPECT_EQ(identity.aikPub, account.identity.aikPub);
  EXPECT_TRUE(identity.aikPriv.empty()) << "a linked device never holds the account key";
  EXPECT_TRUE(identity.pinCheck.empty()) << "the relay keeps the primary's PIN check only";
  EXPECT_EQ(identity.deviceName, "Laptop");
  EXPECT_EQ(computer.state().alerts.front().text,
            "This device is now linked to @alice. Compare your safety numbers with contacts again if unsure.");

  computer.logout();
  // The PIN given to startLink now guards the local file: a wrong one is refused and the right one
  // unlocks.
  EXPECT_EQ(thrownMessage([&] { computer.unlock(pinOf("wrong pin 12"), "alice"); }), "wrong PIN");
  computer.unlock(pinOf("laptop pin 1"), "alice");
  EXPECT_EQ(computer.state().identity.deviceId, deviceIdFromKey(computer.state().identity.dskPub));
  EXPECT_TRUE(computer.state().identity.pinCheck.empty());
}

TEST_F(NewComputer, ANoteThatDoesNotOpenLeavesTheNameLinked) {
  serve({});
  // An empty name is replaced by a default, "Linux PC" here.
  computer.startLink(RelayKind::Duz, "", pinOf("laptop pin 1"));
  EXPECT_EQ(computer.pendingLink()->deviceName, "Linux PC");
  const Bytes stranger = ed25519PublicToX25519(ed25519Generate().publicKey);
  // Sealed to a stranger's key, so the computer cannot open the note. Linking still completes and
  // the handle falls back to "linked".
  const HpkeSealed sealed = hpkeSeal(stranger, kLinkNoteInfo, {}, "mallory", {}, 0);
  serve({{"GET " + statusPath(), {200, doneAnswer(base64Encode(concatBytes({sealed.enc, sealed.ciphertext}))).dump()}}});
  ASSERT_TRUE(computer.pollLinkStatus());
  EXPECT_EQ(computer.state().identity.handle, "linked");
}

TEST_F(NewComputer, RefusesAnOutcomeItCannotTrustAndStaysPending) {
  serve({});
  computer.startLink(RelayKind::Duz, "Laptop", pinOf("laptop pin 1"));
  // Otherwise valid answers, one with another well-formed mailbox and one with a value that is not
  // a mailbox.
  json otherMailbox = doneAnswer(noteFor("alice"));
  otherMailbox["mailbox"] = "0123456789abcdef0123456789abcdef";
  json badMailbox = doneAnswer(noteFor("alice"));
  badMailbox["mailbox"] = "nope";
  struct Case {
    std::string name;
    TunnelAnswer answer;
    std::string error;
  };
  // A list under another mailbox gets the same error as a list without this device. Every failure
  // must keep the link pending and write no account file.
  const std::vector<Case> cases = {
      {"not listed", {200, doneAnswer(noteFor("alice"), false).dump()}, "account device list does not include this device"},
      {"list of another mailbox", {200, otherMailbox.dump()}, "account device list does not include this device"},
      {"no mailbox", {200, badMailbox.dump()}, "link status did not include a mailbox"},
      {"malformed", {200, "[]"}, "link status: the relay's answer is malformed"},
      {"refused", {404, R"({"error":"not_found"})"}, "link status: not_found (HTTP 404)"},
  };
  for (const Case& c : cases) {
    serve({{"GET " + statusPath(), c.answer}});
    EXPECT_EQ(thrownMessage([&] { computer.pollLinkStatus(); }), c.error) << c.name;
    EXPECT_TRUE(computer.hasPendingLink()) << c.name;
    EXPECT_FALSE(computer.halyxFileExists()) << c.name;
  }
}

TEST_F(NewComputer, RefusesToStartWhatCannotFinish) {
  struct Case {
    std::string name;
    std::string deviceName;
    std::string pin;
    std::string error;
  };
  // A seven-character PIN, a 65-character name and a name with a newline are each refused with the
  // message shown.
  const std::vector<Case> cases = {
      {"short PIN", "Laptop", "1234567", "PIN must be at least 8 characters"},
      {"long name", std::string(65, 'x'), "laptop pin 1", "device name must be at most 64 printable ASCII characters"},
      {"control character", "Lap\ntop", "laptop pin 1", "device name must be at most 64 printable ASCII characters"},
  };
  serve({});
  for (const Case& c : cases) {
    EXPECT_EQ(thrownMessage([&] { computer.startLink(RelayKind::Duz, c.deviceName, pinOf(c.pin)); }), c.error) << c.name;
  }
  // When the relay refuses the offer, no pending link is left behind.
  serve({{"POST /v1/link", {429, R"({"error":"rate_limited"})"}}});
  EXPECT_EQ(thrownMessage([&] { computer.startLink(RelayKind::Duz, "Laptop", pinOf("laptop pin 1")); }),
            "link offer: rate_limited (HTTP 429)");
  EXPECT_FALSE(computer.hasPendingLink());

  // A profile that already holds an account refuses to start linking, even while logged out.
  Core existing(profile("existing"));
  openAccount(existing, newAccount("bob"));
  existing.logout();
  EXPECT_EQ(thrownMessage([&] { existing.startLink(RelayKind::Duz, "Laptop", pinOf("laptop pin 1")); }),
            "an account already exists in this profile");
}

TEST(LinkFingerprint, IsTenGroupsOfHexThatDependOnTheKey) {
  const Bytes key(32, 7);
  const std::string fingerprint = linkFingerprint(key);
  // Ten groups of four hex digits with nine separators between them make 40 + 9 = 49 characters.
  EXPECT_EQ(fingerprint.size(), 40u + 9u);
  // The same key gives the same fingerprint, and a key differing in every byte gives another.
  EXPECT_EQ(fingerprint, linkFingerprint(key));
  EXPECT_NE(fingerprint, linkFingerprint(Bytes(32, 8)));
  // The fingerprint's first 39 characters differ from the grouped device id of the same key.
  EXPECT_NE(fingerprint.substr(0, 39), groupedDeviceId(deviceIdFromKey(key))) << "not a restatement of the code";
}

TEST(LinkCode, KeepsLettersAndDigitsInUpperCase) {
  // Letters and digits are upper-cased and joined, while dashes, spaces and tabs go, so separators
  // alone give "". The non-ASCII bytes before "a" are dropped too.
  EXPECT_EQ(normalizedLinkCode("ab12-CD34 ef56"), "AB12CD34EF56");
  EXPECT_EQ(normalizedLinkCode(" -\t"), "");
  EXPECT_EQ(normalizedLinkCode("\xc3\xa9" "a"), "A");
}

}  // namespace
}  // namespace halyx::test
