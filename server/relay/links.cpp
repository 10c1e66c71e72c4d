// links.cpp: the relay's side of linking a new computer to an account. The new device leaves a
// signed offer under its link code (its device id); the primary device reads it with a token,
// lists the device on its own account and leaves a sealed note; the new device reads the outcome
// under its 128-bit link id, without a token. Offers last 10 minutes; notes are handed out once.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/crypto/encoding.h"
#include "core/crypto/hash.h"
#include "core/wire/json_fields.h"
#include "core/wire/link_offer.h"
#include "server/common/api.h"
#include "server/relay/relay_api.h"
#include "server/relay/validation.h"

namespace halyx {
namespace {

constexpr std::int64_t kLinkOfferLifetimeMs = 10 * 60 * 1000;
constexpr std::size_t kMaxNote = 256;

std::optional<LinkOfferRecord> offerIn(const std::string& body) {
  const auto json = parseJsonObject(body);
  if (!json || json->size() != 2) return std::nullopt;
  const auto blob = readSignedBlob(*json);
  return blob ? readLinkOffer(*blob) : std::nullopt;
}

std::optional<std::string> codeIn(const std::string& typed) {
  std::string code = deviceIdOfLinkCode(typed);
  if (!isLowerHexText(code, 32)) return std::nullopt;
  return code;
}

bool listsDevice(const StoredAccount& account, const StoredLinkOffer& offer) {
  return std::any_of(account.devices.begin(), account.devices.end(),
                     [&](const StoredDevice& d) { return d.id == offer.code && d.dsk == offer.dsk; });
}

}  // namespace

std::optional<std::string> RelayApi::chargeLinkOffer(const ApiRequest& request) {
  const auto offer = offerIn(request.body);
  if (!offer) return std::nullopt;
  return offer->deviceId;
}

std::optional<std::string> RelayApi::chargeLinkStatus(const ApiRequest& request) {
  if (!isLowerHexText(request.params.at(0), 32)) return std::nullopt;
  return request.params.at(0);
}

TunnelAnswer RelayApi::postLinkOffer(const ApiRequest& request) {
  const auto offer = offerIn(request.body);
  if (!offer) return errorAnswer(400, "invalid_link_offer");
  store_.putLinkOffer(StoredLinkOffer{offer->deviceId, sha256(offer->linkId), offer->name, offer->dsk,
                                      request.now + kLinkOfferLifetimeMs, false, "", "", ""},
                      request.now);
  return jsonAnswer(200, nlohmann::json::object());
}

TunnelAnswer RelayApi::getLinkOffer(const ApiRequest& request) {
  const auto code = codeIn(request.params.at(0));
  const auto offer = code ? store_.linkOffer(*code, request.now) : std::nullopt;
  if (!offer || offer->done) return errorAnswer(404, "not_found");
  return jsonAnswer(200, {{"device_id", offer->code}, {"name", offer->name}, {"dsk", base64Encode(offer->dsk)}});
}

// Accepted only once the caller's own account lists the offered device under the offered key, and
// no other account owns that key; the completing account becomes its owner, so a note can only come
// from the account the device now belongs to.
TunnelAnswer RelayApi::postLinkComplete(const ApiRequest& request) {
  const auto code = codeIn(request.params.at(0));
  const auto offer = code ? store_.linkOffer(*code, request.now) : std::nullopt;
  if (!offer) return errorAnswer(404, "not_found");
  if (offer->done) return errorAnswer(409, "already_linked");
  const auto body = parseJsonObject(request.body);
  const auto note = body ? wire::textField(*body, "note") : std::nullopt;
  if (!note || note->size() > kMaxNote) return errorAnswer(400, "invalid_note");
  const StoredToken& caller = *request.caller;
  const auto account = store_.account(caller.mailbox);
  if (!account || !listsDevice(*account, *offer)) return errorAnswer(403, "device_not_listed");
  switch (store_.completeLinkOffer(*code, caller.mailbox, *note, account->listJson, request.now)) {
    case LinkCompletion::Completed:
      return jsonAnswer(200, nlohmann::json::object());
    case LinkCompletion::NotPending:
      return errorAnswer(409, "already_linked");
    case LinkCompletion::NotListed:
      return errorAnswer(403, "device_not_listed");
    case LinkCompletion::DeviceTaken:
      return errorAnswer(409, "device_taken");
  }
  return errorAnswer(500, "internal_error");
}

TunnelAnswer RelayApi::getLinkStatus(const ApiRequest& request) {
  const std::string& linkId = request.params.at(0);
  if (!isLowerHexText(linkId, 32)) return errorAnswer(404, "not_found");
  const Bytes linkIdHash = sha256(linkId);
  const auto offer = store_.linkOfferOfLink(linkIdHash, request.now);
  if (!offer) return errorAnswer(404, "not_found");
  if (!offer->done) return jsonAnswer(200, {{"done", false}});
  if (!offer->note.empty()) store_.dropLinkNote(linkIdHash);
  return jsonAnswer(200, {{"done", true},
                          {"mailbox", offer->mailbox},
                          {"note", offer->note},
                          {"device_list", nlohmann::json::parse(offer->listJson)}});
}

}  // namespace halyx
