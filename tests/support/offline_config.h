// offline_config.h: the configuration of a profile kept in a test's own folder, with both relay
// slots switched off so nothing tries to reach a relay.
#pragma once

#include <filesystem>

#include "core/config.h"

namespace halyx::test {

AppConfig offlineConfig(const std::filesystem::path& dataDir);

}  // namespace halyx::test
