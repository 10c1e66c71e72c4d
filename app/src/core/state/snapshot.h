// snapshot.h: the immutable picture of everything the screens show. The Worker publishes a new
// one after every change; the UI takes one reference per frame and draws only from it.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/communities/community.h"
#include "core/devices/device_link.h"
#include "core/forums/board_state.h"
#include "core/relay/relay_status.h"
#include "core/wire/device_list.h"
#include "core/state/account_state.h"

namespace halyx {

struct Snapshot {
  AccountState state;            // a copy of the Core's model (its large parts are shared)
  bool fileExists = false;       // the profile's "halyx.json" exists
  bool unlocked = false;         // the Core holds the halyx key
  bool fileHasPin = false;       // only while locked
  bool fileHasHello = false;     // only while locked
  bool fileHasVerifier = false;  // only while locked
  bool deviceConnected = false;  // the verification device answered
  bool deviceBlank = false;      // it answered and holds no account
  bool deviceMatches = false;    // it holds the key this file is bound to
  bool firmwareSlotReady = false;
  bool firmwareSlotDeviceReady = false;
  std::string deviceStatus;
  std::string firmwareSlotText;
  std::string accountFirmwarePath;   // an open board account's image
  bool accountFirmwareHere = false;  // and that image is on this computer
  std::string fileAccountName;  // only while locked
  bool linkPending = false;     // a link request of this new device is pending
  std::string linkCode;
  std::string linkFingerprint;
  std::map<std::string, std::string> safetyNumbers;  // only while unlocked: handle to number
  std::optional<LinkOffer> linkOffer;  // the device a looked-up link code named
  std::optional<DeviceList> ownDevices;  // the account's own signed device list, while unlocked
  std::string busy;    // label of the job in progress or just posted; empty when idle
  std::string notice;  // failure text of the last job
  std::string onboardingMessage;
  std::string pendingEmailId;
  std::string createdCategoryId;
  std::string createdPostId;
  std::string createdCommunityId;
  std::string createdChannelId;
  std::string certificatePins;
  std::string keyProtectionSummary;  // only while unlocked
  std::string profile;               // the profile name from the command line
  RelayStatuses relays;              // indexed by RelayKind
  WireLog wireLog;                   // newest first
  // The communities as last read, with the fetched messages of their channels, and the channel
  // selected on the Core (empty when none); only while unlocked.
  std::vector<Community> communities;
  std::string selectedChannel;
  // The forum board as the Core last read it (its pins and seen reports are in `state`), and how
  // many of its reports the account has not seen yet (0 for everyone but the staff).
  ForumBoard board;
  std::size_t unseenReports = 0;
  std::map<std::string, Bytes> avatars;  // profile pictures by username, the own one included
};

}  // namespace halyx
