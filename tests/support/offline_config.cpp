// offline_config.cpp: a relay-less configuration for tests of the Core and the Worker.
#include "support/offline_config.h"

namespace halyx::test {

AppConfig offlineConfig(const std::filesystem::path& dataDir) {
  AppConfig config;
  config.dataDir = dataDir;
  config.relay(RelayKind::Local).enabled = false;
  config.relay(RelayKind::Duz).enabled = false;
  return config;
}

}  // namespace halyx::test
