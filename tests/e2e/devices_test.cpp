// Two people's computers against the real relay through the SOCKS stand-in: each reads the
// other's signed device list and prekeys, both see the same safety number, and a rotated prekey
// reaches the other side.
#include <gtest/gtest.h>

#include "core/core.h"
#include "core/devices/account_apply.h"
#include "core/devices/account_fetch.h"
#include "core/devices/device_link.h"
#include "core/messaging/signed_prekeys.h"
#include "core/state/alerts.h"
#include "core/wire/device_list.h"
#include "support/local_stack.h"
#include "support/people.h"

namespace halyx::test {
namespace {

// `who` fetches `whom` by mailbox and applies it to its contact (added on first use).
const Contact& refresh(Core& who, const Core& whom) {
  auto& contacts = who.state().contacts;
  if (contacts.empty()) {
    Contact contact;
    contact.handle = whom.state().identity.handle;
    contact.mailbox = whom.state().identity.mailbox;
    contacts.push_back(contact);
  }
  const RemoteAccount account = fetchAccount(who, RelayKind::Duz, whom.state().identity.mailbox);
  applyContactAccount(who, contacts.front(), account, RelayKind::Duz);
  who.save();
  return contacts.front();
}

TEST(DevicesEndToEnd, ContactsReadEachOthersDevicesAndAgreeOnTheSafetyNumber) {
  LocalStack stack;
  auto alice = signedUp(stack, "alice");
  auto bob = signedUp(stack, "bob");

  const Contact& aliceAtBob = refresh(*bob, *alice);
  EXPECT_EQ(aliceAtBob.aik, alice->state().identity.aikPub);
  ASSERT_EQ(aliceAtBob.devices.size(), 1u);
  EXPECT_EQ(aliceAtBob.devices[0].id, alice->state().identity.deviceId);
  ASSERT_TRUE(aliceAtBob.devices[0].prekey);
  EXPECT_EQ(aliceAtBob.devices[0].prekey->spkId, 1u);
  refresh(*alice, *bob);

  const auto atAlice = alice->safetyNumbers();
  const auto atBob = bob->safetyNumbers();
  ASSERT_TRUE(atAlice.contains("bob"));
  ASSERT_TRUE(atBob.contains("alice"));
  EXPECT_EQ(atAlice.at("bob"), atBob.at("alice"));
  EXPECT_EQ(atAlice.at("bob").size(), 71u);
}

TEST(DevicesEndToEnd, ARotatedPrekeyReachesTheOtherSideAtItsNextFetch) {
  LocalStack stack;
  auto alice = signedUp(stack, "alice");
  auto bob = signedUp(stack, "bob");
  refresh(*bob, *alice);

  alice->rotateSignedPrekeyAt(nowMillis() + kSignedPrekeyLifetimeMs);
  EXPECT_FALSE(alice->isRegistered(RelayKind::Duz));
  alice->fetchMessages(RelayKind::Duz);  // the Worker's next poll registers again
  EXPECT_TRUE(alice->isRegistered(RelayKind::Duz));

  const Contact& aliceAtBob = refresh(*bob, *alice);
  ASSERT_EQ(aliceAtBob.devices.size(), 1u);
  ASSERT_TRUE(aliceAtBob.devices[0].prekey);
  EXPECT_EQ(aliceAtBob.devices[0].prekey->spkId, 2u);
  EXPECT_EQ(aliceAtBob.devices[0].prekey->spk, alice->state().identity.spks.front().publicKey);
}

// The link code as a person might type it from the new device's screen: lower case, in groups
// joined by dashes.
std::string typedCode(const std::string& deviceId) {
  std::string typed;
  for (std::size_t at = 0; at < deviceId.size(); at += 4) typed += (at ? "-" : "") + deviceId.substr(at, 4);
  return typed;
}

TEST(DevicesEndToEnd, ThePrimaryLinksASecondComputerThatContactsSeeUntilItIsRevoked) {
  LocalStack stack;
  auto alice = signedUp(stack, "alice");
  auto bob = signedUp(stack, "bob");
  refresh(*bob, *alice);

  auto laptop = stack.newCore("alice-laptop");
  laptop->startLink(RelayKind::Duz, "Laptop", pinOf("laptop pin 1234"));
  const std::string code = deviceIdFromKey(laptop->pendingLink()->keys.publicKey);
  const std::string shownFingerprint = linkFingerprint(laptop->pendingLink()->keys.publicKey);
  EXPECT_FALSE(laptop->pollLinkStatus());
  stack.relay().restart();  // nothing of a pending link lives only in the relay's memory

  const LinkOffer offer = linkLookup(*alice, RelayKind::Duz, typedCode(code));
  EXPECT_EQ(offer.deviceId, code);
  EXPECT_EQ(offer.name, "Laptop");
  EXPECT_EQ(offer.fingerprint, shownFingerprint);
  linkComplete(*alice, RelayKind::Duz, typedCode(code), offer);
  EXPECT_THROW(linkLookup(*alice, RelayKind::Duz, code), std::runtime_error) << "an offer serves one link";

  ASSERT_TRUE(laptop->pollLinkStatus());
  EXPECT_TRUE(laptop->isUnlocked());
  EXPECT_EQ(laptop->state().identity.handle, "alice");
  EXPECT_EQ(laptop->state().identity.mailbox, alice->state().identity.mailbox);
  EXPECT_EQ(laptop->state().identity.myList.payload, alice->state().identity.myList.payload);
  EXPECT_TRUE(laptop->state().ownPrekeys.contains(alice->state().identity.deviceId));
  laptop->fetchMessages(RelayKind::Duz);
  EXPECT_TRUE(laptop->isRegistered(RelayKind::Duz));

  const Contact& aliceAtBob = refresh(*bob, *alice);
  ASSERT_EQ(aliceAtBob.devices.size(), 2u);
  EXPECT_EQ(bob->state().alerts.front().text,
            "@alice added a new device: \"Laptop\" (" + groupedDeviceId(code) + ")");
  ASSERT_TRUE(aliceAtBob.devices[1].prekey) << "the laptop registered its own prekey";

  // The primary revokes the laptop, which can no longer log in and learns it from the list.
  revokeDevice(*alice, code);
  laptop->logout();
  laptop->unlock(pinOf("laptop pin 1234"), "alice");
  laptop->fetchMessages(RelayKind::Duz);
  EXPECT_TRUE(laptop->isRevoked());
  laptop->fetchMessages(RelayKind::Duz);  // a revoked device fetches nothing more
  const std::string revoked = "THIS device has been revoked from @alice. It can no longer send or receive.";
  int shown = 0;
  for (const Alert& alert : laptop->state().alerts) shown += alert.text == revoked ? 1 : 0;
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(refresh(*bob, *alice).devices.size(), 1u);
  EXPECT_EQ(bob->state().alerts.front().text, "@alice removed device \"Laptop\"");
}

}  // namespace
}  // namespace halyx::test
