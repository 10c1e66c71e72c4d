// client_core.cpp: client configurations and open accounts for tests against services.
#include "support/client_core.h"

#include <nlohmann/json.hpp>

namespace halyx::test {
namespace {

RelayEndpoint endpointOf(const ServiceSettings& settings) {
  RelayEndpoint endpoint;
  endpoint.url = settings.url;
  endpoint.signingKey = settings.signingKey;
  endpoint.caFile = settings.caFile.string();
  endpoint.torSocks = settings.socks;
  endpoint.torReady = false;  // found by the first exchange, as after start-up without Tor
  return endpoint;
}

}  // namespace

AppConfig clientConfig(const std::filesystem::path& dataDir, const ServiceSettings& relay,
                       const ServiceSettings& mail) {
  AppConfig config;
  config.dataDir = dataDir;
  config.relay(RelayKind::Local).enabled = false;
  config.relay(RelayKind::Duz) = endpointOf(relay);
  config.mail = endpointOf(mail);
  return config;
}

void openAccount(Core& core, const AccountState& account) {
  const SecretBytes text = serializeState(account);
  const nlohmann::json body = nlohmann::json::parse(text.begin(), text.end());
  core.halyxFile().create(body, "", false, std::nullopt);
  core.loadState(body);
}

}  // namespace halyx::test
