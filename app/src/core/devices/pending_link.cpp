// pending_link.cpp: the new computer's side of a link: the offer, the wait for the primary
// device's approval, and becoming the account's device with a halyx file of its own.
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/account/account_setup.h"
#include "core/board/board_setup.h"
#include "core/core.h"
#include "core/crypto/random.h"
#include "core/devices/account_apply.h"
#include "core/devices/account_fetch.h"
#include "core/devices/device_link.h"
#include "core/messaging/signed_prekeys.h"
#include "core/relay/relay_call.h"
#include "core/relay/relay_error.h"
#include "core/state/alerts.h"
#include "core/wire/device_list.h"
#include "core/wire/link_offer.h"

namespace halyx {

void Core::startLink(RelayKind kind, const std::string& deviceName, const SecretBytes& pin) {
  if (halyxFileExists()) throw std::runtime_error("an account already exists in this profile");
  if (pin.size() < kMinPinSize) throw std::runtime_error("PIN must be at least 8 characters");
  const std::string name = deviceName.empty() ? std::string(kThisDeviceName) : deviceName;
  if (!isValidDeviceName(name)) {
    throw std::runtime_error("device name must be at most 64 printable ASCII characters");
  }
  PendingLink link;
  link.kind = kind;
  link.keys = ed25519Generate();
  link.linkId = randomHex(16);
  link.deviceName = name;
  link.pin = pin;
  const LinkOfferRecord offer{deviceIdFromKey(link.keys.publicKey), name, link.keys.publicKey, link.linkId};
  const nlohmann::json body = makeLinkOffer(offer, link.keys.secretKey);
  const HttpResponse response = anonymousRelayCall(*this, kind, "POST", "/v1/link", body);
  if (!relaySucceeded(response)) throw std::runtime_error("link offer: " + describeRelayError(response));
  pendingLink_ = std::move(link);
}

bool Core::pollLinkStatus() {
  if (!pendingLink_) return false;
  PendingLink& link = *pendingLink_;
  if (!link.found) {
    const HttpResponse response = anonymousRelayCall(*this, link.kind, "GET", "/v1/link/" + link.linkId + "/status");
    if (!relaySucceeded(response)) throw std::runtime_error("link status: " + describeRelayError(response));
    link.found = internal::readLinkStatus(response.body, link);
    if (!link.found) return false;
  }
  becomeLinkedDevice(link);
  const RelayKind kind = link.kind;
  pendingLink_.reset();
  // The other devices' prekeys come with the account; without them the first message still goes
  // out once the regular refresh has them.
  try {
    applyOwnAccount(*this, fetchAccount(*this, kind, state_.identity.mailbox), kind);
    save();
  } catch (const std::exception&) {
  }
  return true;
}

void Core::becomeLinkedDevice(const PendingLink& link) {
  const LinkedAccount& found = *link.found;
  const auto list = readDeviceList(found.list);
  if (!list) throw std::runtime_error("account device list does not include this device");
  // An account made with a board needs that board for every login of every device, so the board
  // plugged in here is taken into this device's identity and binds its halyx file too.
  const std::optional<VerifierRecord> board = boardOfJoinedAccount(*this, found.mailbox);
  const std::int64_t now = nowMillis();
  resetState();
  Identity& identity = state_.identity;
  identity.handle = found.username;
  identity.mailbox = found.mailbox;
  identity.aikPub = list->aik;
  identity.deviceId = deviceIdFromKey(link.keys.publicKey);
  identity.deviceName = link.deviceName;
  identity.dskPub = link.keys.publicKey;
  identity.dskPriv = link.keys.secretKey;
  identity.spks.push_back(makeSignedPrekey(1, now));
  identity.myList = found.list;
  if (board) recordBoard(identity, *board);
  state_.currentSpkId = 1;
  state_.currentSpkCreated = now;
  createHalyxFile(link.pin, false, board);
  resetRelayState();
  addAlert("info", "This device is now linked to @" + found.username +
                       ". Compare your safety numbers with contacts again if unsure.");
  save();
  deleteSessionFile();
}

}  // namespace halyx
