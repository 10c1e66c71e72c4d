// client_core.h: the program's Core pointed at test services the way a user's settings point it
// at real ones: the hosted relay slot and the mail store over HTTPS through the SOCKS stand-in
// for Tor, trusting the test PKI's root, with the services' signing keys pinned.
#pragma once

#include <filesystem>
#include <string>

#include "core/config.h"
#include "core/core.h"
#include "core/state/account_state.h"

namespace halyx::test {

// One service as the settings name it. Empty texts leave the setting unset.
struct ServiceSettings {
  std::string url;
  std::string signingKey;
  std::filesystem::path caFile;
  std::string socks;  // HALYX_TOR_SOCKS
};

// The configuration of a profile in `dataDir` whose hosted relay is `relay` and whose mail store
// is `mail`; the Local slot stays disabled as in every configuration.
AppConfig clientConfig(const std::filesystem::path& dataDir, const ServiceSettings& relay,
                       const ServiceSettings& mail = {});

// Creates the profile's halyx file without a PIN holding `account` and leaves it open, as after
// sign-up.
void openAccount(Core& core, const AccountState& account);

}  // namespace halyx::test
