// relay_communities_fuzz.cpp: the bodies of the relay's community routes (creating and joining
// communities, channels and their access, key wraps and rotations, channel messages, roles and
// members' roles) on arbitrary input, sent with a valid token of the owner of one community, so that
// the bodies reach their readers, the community rules and the store.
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

nlohmann::json answerJson(const halyx::TunnelAnswer& answer) {
  auto json = nlohmann::json::parse(answer.body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) std::abort();
  return json;
}

// Publishes the account "fuzzer" with one device of a fixed key (device id
// 34750f98bd59fcfc946da45aaabe933b, which the seeds name) and returns its token.
std::string signUp(halyx::RelayApi& api) {
  const halyx::Ed25519KeyPair aik = halyx::ed25519FromSeed(halyx::Bytes(32, 9));
  const halyx::Ed25519KeyPair device = halyx::ed25519FromSeed(halyx::Bytes(32, 1));
  const std::string id = halyx::deviceIdFromKey(device.publicKey);
  const halyx::DeviceList list{std::string(32, 'a'), aik.publicKey, 1, kNow, {{id, device.publicKey, "device", 1}},
                               "fuzzer"};
  const std::string body = nlohmann::json(halyx::makeDeviceList(list, aik.secretKey)).dump();
  if (api.handle({"POST", "/v1/accounts", body, "", kNow}, kNow).status != 200) std::abort();
  const auto challenge = answerJson(api.handle({"POST", "/v1/auth/challenge", nlohmann::json{{"device", id}}.dump(), "", kNow}, kNow));
  const std::string nonce = challenge.at("nonce").get<std::string>();
  const halyx::Bytes sig =
      halyx::ed25519Sign(device.secretKey, std::string("HalyxDM:auth:v1\n") + kAuthority + "\n" + nonce);
  const nlohmann::json request = {{"device", id}, {"nonce", nonce}, {"sig", halyx::base64Encode(sig)}};
  return answerJson(api.handle({"POST", "/v1/auth/token", request.dump(), "", kNow}, kNow)).at("token").get<std::string>();
}

// The paths of the community the fuzzer owns, with its general channel and Member role.
struct Paths {
  std::string community;
  std::string channel;
  std::string role;
};

Paths createCommunity(halyx::RelayApi& api, const std::string& token) {
  const auto created = answerJson(api.handle({"POST", "/v1/communities", R"({"name":"Fuzzers"})", token, kNow}, kNow));
  const std::string id = created.at("id").get<std::string>();
  const std::string channel = created.at("channels").at(0).at("id").get<std::string>();
  const auto list = answerJson(api.handle({"GET", "/v1/communities", "", token, kNow}, kNow));
  const std::string role = list.at("communities").at(0).at("roles").at(1).at("id").get<std::string>();
  return {"/v1/communities/" + id, "/v1/communities/" + id + "/channels/" + channel, role};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = (halyx::initCrypto(), true);
  static halyx::SqliteStore store(":memory:");
  static halyx::RelayApi api(store, halyx::RelayPolicy{kAuthority, 0, 3600 * 1000, 1000000});
  static const std::string token = signUp(api);
  static const Paths paths = createCommunity(api, token);
  (void)ready;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::pair<const char*, std::string> routes[] = {
      {"POST", "/v1/communities"},
      {"POST", "/v1/communities/join"},
      {"POST", paths.community + "/channels"},
      {"POST", paths.community + "/roles"},
      {"PUT", paths.community + "/roles/" + paths.role},
      {"POST", paths.community + "/members/fuzzer/roles"},
      {"POST", paths.channel + "/keys"},
      {"POST", paths.channel + "/rotate"},
      {"POST", paths.channel + "/messages"},
      {"PUT", paths.channel + "/access"},
  };
  for (const auto& [method, path] : routes) {
    const halyx::TunnelAnswer answer = api.handle({method, path, input, token, kNow}, kNow);
    if (answer.status >= 500 || answer.status < 200) std::abort();
  }
  const halyx::TunnelAnswer list = api.handle({"GET", "/v1/communities", "", token, kNow}, kNow);
  if (list.status != 200 || !answerJson(list).at("communities").is_array()) std::abort();
  return 0;
}
