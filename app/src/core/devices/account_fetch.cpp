// account_fetch.cpp: fetching an account's device list and prekeys from a relay.
#include "core/devices/account_fetch.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/account/names.h"
#include "core/core.h"
#include "core/relay/relay_call.h"
#include "core/relay/relay_error.h"

namespace halyx {
namespace {

constexpr std::size_t kIdGroup = 4;

// A prekeys member that is not an object is ignored entirely. Only ids named in the verified list
// are looked up, and each bundle is checked against that device's signing key and id. A failure
// leaves just that device without a bundle, and emplace keeps the first bundle if ids repeat.
void keepValidPrekeys(const nlohmann::json& prekeys, RemoteAccount& account) {
  if (!prekeys.is_object()) return;
  for (const DeviceEntry& device : account.list.devices) {
    const auto member = prekeys.find(device.id);
    if (member == prekeys.end()) continue;
    const auto blob = readSignedBlob(*member);
    if (!blob) continue;
    auto bundle = readPrekeyBundle(*blob, device.dsk, device.id);
    if (bundle) account.prekeys.emplace(device.id, std::move(*bundle));
  }
}

}  // namespace

// The last group may be shorter: "abcdefghij" becomes "abcd efgh ij", and an empty id gives an
// empty string.
std::string groupedDeviceId(const std::string& id) {
  std::string out;
  for (std::size_t at = 0; at < id.size(); at += kIdGroup) {
    if (at > 0) out += ' ';
    out += id.substr(at, kIdGroup);
  }
  return out;
}

namespace internal {

RemoteAccount readRemoteAccount(const std::string& body, const std::string& mailbox) {
  // Parsing with exceptions off turns bad JSON into a discarded value, which is not an object. So
  // a malformed body gets the same tampering message as a bad signature.
  const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
  const auto invalid = [] { return std::runtime_error("device list signature INVALID (relay tampering?)"); };
  if (!answer.is_object() || !answer.contains("device_list")) throw invalid();
  const auto blob = readSignedBlob(answer.at("device_list"));
  if (!blob) throw invalid();
  auto list = readDeviceList(*blob);
  if (!list) throw invalid();
  // The mailbox is checked only after the list has been read, so a properly signed list for
  // another mailbox is still rejected.
  if (list->mailbox != mailbox) throw std::runtime_error("relay returned a list for a different mailbox");
  RemoteAccount account{*blob, std::move(*list), {}};
  if (answer.contains("prekeys")) keepValidPrekeys(answer.at("prekeys"), account);
  return account;
}

}  // namespace internal

namespace {

RemoteAccount accountFrom(const HttpResponse& response, RelayKind kind, const std::string& mailbox) {
  // A 404 counts as a missing mailbox only when the transport reported no error; every other
  // failure goes through the relay error description.
  if (response.error.empty() && response.status == 404) {
    throw std::runtime_error("that mailbox was not found on " + relayLabel(kind));
  }
  if (!relaySucceeded(response)) throw std::runtime_error("fetch mailbox: " + describeRelayError(response));
  return internal::readRemoteAccount(response.body, mailbox);
}

}  // namespace

RemoteAccount fetchAccount(Core& core, RelayKind kind, const std::string& mailbox) {
  // The mailbox is validated before it is placed into the request path.
  if (!isValidMailboxCode(mailbox)) throw std::runtime_error("invalid mailbox");
  return accountFrom(relayCall(core, kind, "GET", "/v1/accounts/" + mailbox, std::nullopt, true), kind, mailbox);
}

RemoteAccount fetchAccountWithoutToken(Core& core, RelayKind kind, const std::string& mailbox) {
  if (!isValidMailboxCode(mailbox)) throw std::runtime_error("invalid mailbox");
  return accountFrom(anonymousRelayCall(core, kind, "GET", "/v1/accounts/" + mailbox), kind, mailbox);
}

}  // namespace halyx
