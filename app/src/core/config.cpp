// config.cpp: building the run's configuration.
#include "core/config.h"

#include <algorithm>

#include "core/account/names.h"
#include "core/build_config.h"
#include "core/http/url.h"
#include "core/profile.h"
#include "core/settings.h"
#include "core/http/tor.h"
#include "platform/paths.h"

namespace halyx {
namespace {

// Every trailing slash is removed, not just one, so a URL made only of slashes becomes empty and
// is later reported as not configured.
void removeTrailingSlashes(std::string& url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
}

// Only a remote HTTPS URL may be used: everything leaves through Tor.
bool isUsableRemoteUrl(const std::string& url) {
  return url.size() >= 8 && url.starts_with("https://") && !isLoopbackUrl(url);
}

// Settings of this machine's Tor and trust that every remote endpoint shares.
void readLocalSettings(RelayEndpoint& endpoint, const EnvFile& file, const ConfigSources& sources) {
  // Both the hosted relay and the mail store read these same two settings, so one proxy and one CA
  // file apply to both.
  endpoint.torSocks = readSetting(file, "HALYX_TOR_SOCKS", "", sources.env);
  endpoint.caFile = readSetting(file, "HALYX_CA_FILE", "", sources.env);
}

// Clearing torReady as well keeps a disabled slot from looking as if a Tor port had been found;
// `status` is the line shown to the user.
void disableSlot(RelayEndpoint& endpoint, const std::string& status) {
  endpoint.enabled = false;
  endpoint.torReady = false;
  endpoint.torStatus = status;
}

RelayEndpoint hostedRelay(const EnvFile& file, const ConfigSources& sources) {
  RelayEndpoint relay;
  relay.url = readSetting(file, "HALYX_DUZ_RELAY_URL", build::kDefaultDuzRelayUrl, sources.env);
  relay.pins = readSetting(file, "HALYX_DUZ_RELAY_PINS", "", sources.env);
  // Only the exact value "1" disables the relay; "true" or "yes" leave it enabled.
  relay.enabled = readSetting(file, "HALYX_DISABLE_DUZ", "", sources.env) != "1";
  relay.signingKey = readSetting(file, "HALYX_DUZ_RELAY_SIGNING_KEY",
                                 build::kDefaultDuzRelaySigningKey, sources.env);
  removeTrailingSlashes(relay.url);
  readLocalSettings(relay, file, sources);
  return relay;
}

// The checks run in a fixed order: a slot already disabled returns without a status, then an empty
// URL, then a non-HTTPS or loopback URL; only a URL that passes all of them reaches the Tor probe.
void checkHostedRelay(RelayEndpoint& relay, const ConfigSources& sources) {
  if (!relay.enabled) return;
  if (relay.url.empty()) {
    disableSlot(relay, "No relay is configured. Set HALYX_DUZ_RELAY_URL.");
    return;
  }
  if (!isUsableRemoteUrl(relay.url)) {
    disableSlot(relay, "Relay URL must be HTTPS. Tor is required.");
    return;
  }
  // The returned bool is not used here; whatever the check records on the endpoint stands.
  sources.tor(relay);
}

// No setting switches the mail store off, so it keeps the default `enabled = true`.
RelayEndpoint mailStore(const EnvFile& file, const ConfigSources& sources) {
  RelayEndpoint mail;
  mail.url = readSetting(file, "HALYX_MAIL_URL", build::kDefaultMailUrl, sources.env);
  mail.pins = readSetting(file, "HALYX_MAIL_PINS", "", sources.env);
  mail.signingKey =
      readSetting(file, "HALYX_MAIL_SIGNING_KEY", build::kDefaultMailSigningKey, sources.env);
  removeTrailingSlashes(mail.url);
  readLocalSettings(mail, file, sources);
  // An unusable mail URL is refused when the mail store is used, not here.
  if (isUsableRemoteUrl(mail.url)) sources.tor(mail);
  return mail;
}

// The TPM: the kernel's resource manager unless HALYX_TPM_TCTI names another TCTI (or "none").
TpmConfig tpmSettings(const EnvFile& file, const ConfigSources& sources,
                      const std::filesystem::path& root) {
  TpmConfig tpm;
  tpm.tcti = readSetting(file, "HALYX_TPM_TCTI", defaultTpmTcti(), sources.env);
  // As with the relay switch, only "1" makes the TPM required.
  tpm.required = readSetting(file, "HALYX_REQUIRE_TPM", "", sources.env) == "1";
  // The key folder sits beside "profiles", not inside a profile, so every profile on this data
  // root uses the same TPM key folder.
  tpm.keyDir = root / "HalyxDM" / "tpm-keys";
  return tpm;
}

BoardConfig boardSettings(const EnvFile& file, const ConfigSources& sources, const std::filesystem::path& root) {
  BoardConfig board;
  // Also shared by all profiles, for the same reason.
  board.firmwareRoot = root / "HalyxDM";
  board.programDir = sources.exeDir;
  board.emulatorSocket = readSetting(file, "HALYX_BOARD_EMULATOR_SOCKET", "", sources.env);
  board.emulatorDrive = readSetting(file, "HALYX_BOARD_EMULATOR_DRIVE", "", sources.env);
  return board;
}

}  // namespace

// Every kind other than Local, which here means Duz, is labelled "Skyhold".
std::string relayLabel(RelayKind kind) { return kind == RelayKind::Local ? "Local" : "Skyhold"; }

AppConfig loadConfig(const std::string& profile, const ConfigSources& sources) {
  const EnvFile file = readEnvFile(sources.exeDir / "halyxdm.env");
  AppConfig config;
  // RelayEndpoint defaults to enabled, so without this line the unused Local slot would count in
  // anyRelayEnabled.
  config.relay(RelayKind::Local).enabled = false;
  config.relay(RelayKind::Duz) = hostedRelay(file, sources);
  // A name that isValidProfileName refuses falls back to "default" instead of failing the start.
  const std::string folder = isValidProfileName(profile) ? profile : "default";
  const auto root = dataRoot(sources.env, sources.exeDir);
  config.dataDir = root / "HalyxDM" / "profiles" / folder;
  config.tpm = tpmSettings(file, sources, root);
  config.board = boardSettings(file, sources, root);
  checkHostedRelay(config.relay(RelayKind::Duz), sources);
  config.mail = mailStore(file, sources);
  const std::string owner = readSetting(file, "HALYX_FORUM_OWNER", kDefaultForumOwner, sources.env);
  // An invalid owner setting is ignored, and the struct keeps kDefaultForumOwner.
  if (isValidUsername(owner)) config.forumOwner = owner;
  return config;
}

AppConfig loadConfig(const std::string& profile) {
  const TorCheck tor = [](RelayEndpoint& endpoint) { return ensureTor(endpoint); };
  return loadConfig(profile, ConfigSources{processEnvironment, executableDir(), tor});
}

bool anyRelayEnabled(const AppConfig& config) {
  // For a configuration from loadConfig, where Local is always off, this is true exactly when the
  // hosted relay passed checkHostedRelay.
  return std::any_of(kRelayKinds.begin(), kRelayKinds.end(),
                     [&config](RelayKind kind) { return config.relay(kind).enabled; });
}

}  // namespace halyx
