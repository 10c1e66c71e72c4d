// device_answers_fuzz.cpp: the readers of what relays say about accounts and links, on arbitrary
// input. The first byte picks the reader: 0 an account answer (device list and prekeys); 1 a link
// status answer for a fixed pending link; 2 a link offer as the relay receives it; 3 an account
// answer whose device list payload the harness signs with the key inside it, so that the list's
// own rules are reached. Refusals must be runtime errors with a text; anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "core/crypto/encoding.h"
#include "core/crypto/init.h"
#include "core/crypto/sign.h"
#include "core/devices/account_fetch.h"
#include "core/devices/device_link.h"
#include "core/wire/device_list.h"
#include "core/wire/link_offer.h"

namespace {

using halyx::Bytes;

const std::string kMailbox = "00112233445566778899aabbccddeeff";

const halyx::Ed25519KeyPair& accountKey() {
  static const halyx::Ed25519KeyPair key = halyx::ed25519FromSeed(Bytes(32, 0x0a));
  return key;
}

const halyx::PendingLink& pendingLink() {
  static const halyx::PendingLink link = [] {
    halyx::PendingLink made;
    made.keys = halyx::ed25519FromSeed(Bytes(32, 0x0b));
    made.linkId = std::string(32, 'a');
    made.deviceName = "Laptop";
    return made;
  }();
  return link;
}

void mustNotFail(const std::string& text) {
  if (text.empty()) std::abort();
}

void readAccount(const std::string& body) {
  try {
    const halyx::RemoteAccount account = halyx::internal::readRemoteAccount(body, kMailbox);
    if (account.list.mailbox != kMailbox || account.list.devices.empty()) std::abort();
    for (const auto& [id, bundle] : account.prekeys) {
      if (bundle.device != id || bundle.spk.size() != 32) std::abort();
    }
  } catch (const std::runtime_error& error) {
    mustNotFail(error.what());
  }
}

void readStatus(const std::string& body) {
  try {
    const auto found = halyx::internal::readLinkStatus(body, pendingLink());
    if (found && (found->mailbox.size() != 32 || found->username.empty())) std::abort();
  } catch (const std::runtime_error& error) {
    mustNotFail(error.what());
  }
}

void readOffer(const std::string& body) {
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded()) return;
  const auto blob = halyx::readSignedBlob(json);
  if (!blob) return;
  const auto offer = halyx::readLinkOffer(*blob);
  if (offer && (offer->dsk.size() != 32 || offer->deviceId != halyx::deviceIdFromKey(offer->dsk))) std::abort();
}

// The payload signed with the account key it is meant to carry in "aik", inside an account answer.
void readSignedAccount(const std::string& payloadText) {
  nlohmann::json payload = nlohmann::json::parse(payloadText, nullptr, false);
  if (!payload.is_object()) return;
  payload["aik"] = halyx::base64Encode(accountKey().publicKey);
  const nlohmann::json answer = {
      {"device_list", halyx::makeSignedBlob(halyx::kDeviceListLabel, payload, accountKey().secretKey)},
      {"prekeys", nlohmann::json::object()}};
  readAccount(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = (halyx::initCrypto(), true);
  (void)started;
  if (size == 0) return 0;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: readAccount(body); break;
    case 1: readStatus(body); break;
    case 2: readOffer(body); break;
    default: readSignedAccount(body); break;
  }
  return 0;
}
