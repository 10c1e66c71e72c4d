// The screens of devices as a person meets them, drawn headless from made-up Snapshots: starting a
// link on a PC without an account, waiting for approval, and the Devices page of the primary
// device and of a linked one. Jobs are recorded by label instead of run.
#include "ui/app.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crypto/sign.h"
#include "core/devices/account_fetch.h"
#include "core/devices/device_link.h"
#include "support/ui_window.h"

namespace halyx {
namespace {

using DevicesWindow = test::UiWindow;

DeviceEntry deviceNamed(const std::string& name, const Bytes& key) {
  return DeviceEntry{deviceIdFromKey(key), key, name, 1700000000000};
}

// alice's unlocked account with this PC and a laptop on a version 2 list, on the Devices page.
Snapshot devicesPage(bool primary) {
  Snapshot snapshot;
  snapshot.fileExists = true;
  snapshot.unlocked = true;
  snapshot.state.tos = 1;
  Identity& identity = snapshot.state.identity;
  identity.handle = "alice";
  identity.dskPub = Bytes(32, 1);
  identity.deviceId = deviceIdFromKey(identity.dskPub);
  if (primary) identity.aikPriv = SecretBytes(64, 9);
  snapshot.state.currentSpkId = 3;
  snapshot.state.currentSpkCreated = 1700000000000;
  DeviceList list;
  list.version = 2;
  list.devices = {deviceNamed("Linux PC", identity.dskPub), deviceNamed("Laptop", Bytes(32, 2))};
  snapshot.ownDevices = list;
  return snapshot;
}

void openDevicesPage(DevicesWindow& w) {
  w.ui.frames();
  ASSERT_TRUE(w.ui.clickText("Devices"));
  w.ui.frames();
}

TEST(LinkStartScreen, StartsALinkOnlyWithAnEightCharacterPinAndEmptiesIt) {
  struct Case {
    std::string pin;
    bool posts;
  };
  for (const Case& c : {Case{"1234567", false}, Case{"12345678", true}}) {
    SCOPED_TRACE(c.pin);
    DevicesWindow w;
    ASSERT_TRUE(w.ui.clickText("Link this PC to an existing account"));
    ASSERT_TRUE(w.ui.clickText("Linux PC"));
    w.ui.type("Laptop");
    w.ui.pressKey(ImGuiKey_Tab);
    w.ui.type(c.pin);
    w.ui.frames();
    EXPECT_EQ(w.ui.count("Use at least 8 characters"), c.posts ? 0 : 1);
    ASSERT_TRUE(w.ui.clickText("Start linking"));
    EXPECT_EQ(w.posted, c.posts ? std::vector<std::string>{"Starting the link"} : std::vector<std::string>{});
    w.ui.frames();
    if (c.posts) {
      EXPECT_EQ(w.ui.count("*"), 0) << "the PIN field is emptied once posted";
    }
  }
}

TEST(LinkStartScreen, IsOfferedOnlyOnAPCWithoutAnAccount) {
  DevicesWindow w;
  w.snapshot.fileExists = true;
  w.snapshot.fileHasPin = true;
  w.ui.frames(2);
  EXPECT_FALSE(w.ui.find("Link this PC to an existing account"));
}

TEST(LinkWaitScreen, ShowsTheCodeAndFingerprintAndCanBeCancelled) {
  DevicesWindow w;
  w.snapshot.linkPending = true;
  w.snapshot.linkCode = "0a1b 2c3d 4e5f 6a7b 8c9d 0e1f 2a3b 4c5d";
  w.snapshot.linkFingerprint = "ffee ddcc bbaa 9988 7766 5544 3322 1100 aabb ccdd";
  w.ui.frames(2);
  EXPECT_TRUE(w.ui.find("0a1b 2c3d 4e5f 6a7b"));
  EXPECT_TRUE(w.ui.find("ffee ddcc bbaa 9988"));
  EXPECT_TRUE(w.ui.find("Waiting for approval. The code expires in 10 minutes."));
  ASSERT_TRUE(w.ui.clickText("Cancel"));
  EXPECT_EQ(w.posted, std::vector<std::string>{"Cancelling the link"});
}

TEST(DevicesPage, ThePrimaryListsRevokesAndLooksUpCodes) {
  DevicesWindow w;
  w.snapshot = devicesPage(true);
  openDevicesPage(w);
  EXPECT_TRUE(w.ui.find("Devices on @alice (list v2)"));
  EXPECT_TRUE(w.ui.find("Linux PC  (this device)"));
  EXPECT_TRUE(w.ui.find("Signed prekey #3, created"));
  EXPECT_EQ(w.ui.count("Revoke"), 1) << "every device but this one";
  ASSERT_TRUE(w.ui.clickText("Revoke"));
  EXPECT_EQ(w.posted, std::vector<std::string>{"Revoking device"});

  w.posted.clear();
  ASSERT_TRUE(w.ui.clickText("Look up"));
  EXPECT_TRUE(w.posted.empty()) << "no code typed";
  ASSERT_TRUE(w.ui.clickText("link code"));
  w.ui.type("0a1b-2c3d");
  ASSERT_TRUE(w.ui.clickText("Look up"));
  EXPECT_EQ(w.posted, std::vector<std::string>{"Looking up the link code"});
}

TEST(DevicesPage, AnOfferIsApprovedOrRejectedWithItsFingerprintInSight) {
  const Bytes key(32, 5);
  for (const bool approve : {true, false}) {
    DevicesWindow w;
    w.snapshot = devicesPage(true);
    w.snapshot.linkOffer = LinkOffer{deviceIdFromKey(key), "Work laptop", linkFingerprint(key), key};
    openDevicesPage(w);
    EXPECT_TRUE(w.ui.find("Device \"Work laptop\" wants to join."));
    EXPECT_TRUE(w.ui.find(linkFingerprint(key).substr(0, 19)));
    EXPECT_TRUE(w.ui.find("Approve ONLY if this matches the fingerprint shown on the new device exactly."));
    // The two buttons share a line, which the text reader sees as one run: click its ends.
    const auto buttons = w.ui.find("Reject");
    ASSERT_TRUE(buttons);
    w.ui.click(ImVec2(approve ? buttons->min.x + 10 : buttons->max.x - 10, buttons->centre().y));
    // Rejecting only forgets the offer: it posts no job that would reach the relay.
    EXPECT_EQ(w.posted, std::vector<std::string>{approve ? "Linking device" : ""});
  }
}

TEST(DevicesPage, ALinkedDeviceOnlyShowsTheList) {
  DevicesWindow w;
  w.snapshot = devicesPage(false);
  openDevicesPage(w);
  EXPECT_TRUE(w.ui.find("Laptop"));
  EXPECT_TRUE(w.ui.find("This is a linked device. Linking and revoking devices is done from the primary device."));
  EXPECT_FALSE(w.ui.find("Revoke"));
  EXPECT_FALSE(w.ui.find("Approve new device"));
}

}  // namespace
}  // namespace halyx
