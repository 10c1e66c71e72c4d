// relay_messages_fuzz.cpp: the bodies of the relay's message routes (posting sealed blobs and
// acknowledging queue entries) and of an account's own lists and reports (block list, request
// setting, report of an account) on arbitrary input, sent with a valid token of an account whose two
// devices have fixed keys, so that the bodies reach their readers and the store.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/crypto/encoding.h"
#include "core/crypto/init.h"
#include "core/crypto/sign.h"
#include "core/wire/device_list.h"
#include "server/common/sqlite_store.h"
#include "server/relay/relay_api.h"

namespace {

constexpr const char* kAuthority = "relay.fuzz:443";
constexpr std::int64_t kNow = 1700000000000;

// The account's devices have the keys of seeds of 32 bytes 1 and 2, whose device ids
// 34750f98bd59fcfc946da45aaabe933b and 6a3803d5f059902a1c6dafbc9ba47292 the seeds name as "to".
halyx::Ed25519KeyPair fixedKey(std::uint8_t fill) { return halyx::ed25519FromSeed(halyx::Bytes(32, fill)); }

nlohmann::json answerJson(const halyx::TunnelAnswer& answer) {
  auto json = nlohmann::json::parse(answer.body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) std::abort();
  return json;
}

// Publishes the account and returns a token of its first device.
std::string signUp(halyx::RelayApi& api) {
  const halyx::Ed25519KeyPair aik = fixedKey(9);
  const halyx::Ed25519KeyPair first = fixedKey(1);
  const halyx::Ed25519KeyPair second = fixedKey(2);
  halyx::DeviceList list{std::string(32, 'a'), aik.publicKey, 1, kNow, {}, "fuzzer"};
  for (const auto* device : {&first, &second}) {
    list.devices.push_back({halyx::deviceIdFromKey(device->publicKey), device->publicKey, "device", 1});
  }
  const std::string body = nlohmann::json(halyx::makeDeviceList(list, aik.secretKey)).dump();
  if (api.handle({"POST", "/v1/accounts", body, "", kNow}, kNow).status != 200) std::abort();
  const std::string id = halyx::deviceIdFromKey(first.publicKey);
  const auto challenge = answerJson(api.handle({"POST", "/v1/auth/challenge", nlohmann::json{{"device", id}}.dump(), "", kNow}, kNow));
  const std::string nonce = challenge.at("nonce").get<std::string>();
  const halyx::Bytes sig =
      halyx::ed25519Sign(first.secretKey, std::string("HalyxDM:auth:v1\n") + kAuthority + "\n" + nonce);
  const nlohmann::json request = {{"device", id}, {"nonce", nonce}, {"sig", halyx::base64Encode(sig)}};
  return answerJson(api.handle({"POST", "/v1/auth/token", request.dump(), "", kNow}, kNow)).at("token").get<std::string>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = (halyx::initCrypto(), true);
  static halyx::SqliteStore store(":memory:");
  // Small queues keep the store's memory bounded however many inputs are stored.
  static halyx::RelayApi api(store, halyx::RelayPolicy{kAuthority, 0, 3600 * 1000, 1000000, 5, 3600 * 1000, 64,
                                                       1 << 20, 3600 * 1000});
  static const std::string token = signUp(api);
  (void)ready;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::pair<const char*, const char*> routes[] = {{"POST", "/v1/messages"},
                                                         {"POST", "/v1/messages/ack"},
                                                         {"PUT", "/v1/blocks"},
                                                         {"PUT", "/v1/requests"},
                                                         {"POST", "/v1/reports"}};
  for (const auto& [method, path] : routes) {
    const halyx::TunnelAnswer answer = api.handle({method, path, input, token, kNow}, kNow);
    if (answer.status != 200 && answer.status != 400 && answer.status != 404 && answer.status != 413) std::abort();
  }
  const halyx::TunnelAnswer page = api.handle({"GET", "/v1/messages", "", token, kNow}, kNow);
  if (page.status != 200 || !answerJson(page).at("messages").is_array()) std::abort();
  return 0;
}
