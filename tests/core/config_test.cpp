/*
 * Drives loadConfig through a fake start-up: settings come from an environment lookup first and
 * from halyxdm.env beside the executable second. Each hosted relay URL is checked, and only usable
 * ones are handed to the Tor check. The data directory, TPM, board and forum owner settings are
 * derived from the same two sources. Every test builds a fresh StartUp, sets variables or writes
 * the file, calls load once or more, and inspects the AppConfig and the URLs the Tor check saw.
 */
#include "core/config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace halyx {
namespace {

// A start-up environment: environment variables, an env file beside a made-up executable and a
// Tor check that records which endpoints it was asked about.
struct StartUp {
  // Holds the fake executable's folder and the env file.
  test::TempDir dir;
  std::map<std::string, std::string> environment;
  // The URL of each endpoint passed to the Tor check, in call order.
  std::vector<std::string> torChecked;

  std::filesystem::path exeDir() const { return dir.path() / "bin"; }

  void writeEnvFile(const std::string& text) const {
    std::filesystem::create_directories(exeDir());
    // The folder is created first because the ofstream does not create it, and a missing file
    // would silently leave every file setting unset.
    std::ofstream(exeDir() / "halyxdm.env", std::ios::binary) << text;
  }

  AppConfig load(const std::string& profile) {
    const Environment env = [this](const std::string& name) {
      const auto found = environment.find(name);
      return found == environment.end() ? std::string() : found->second;
    };
    // The check may change the endpoint it is given. It sets a fixed proxy and the status
    // "checked", which the tests compare against to tell a checked endpoint from one that never
    // reached this point.
    const TorCheck tor = [this](RelayEndpoint& endpoint) {
      torChecked.push_back(endpoint.url);
      endpoint.proxy = "127.0.0.1:9050";
      endpoint.torStatus = "checked";
      return true;
    };
    return loadConfig(profile, ConfigSources{env, exeDir(), tor});
  }
};

TEST(Config, LocalSlotIsAlwaysDisabled) {
  StartUp startUp;
  // The Local slot is expected to stay disabled and empty even while a hosted relay is configured.
  startUp.environment["HALYX_DUZ_RELAY_URL"] = "https://relay.example";
  const AppConfig config = startUp.load("default");
  const RelayEndpoint& local = config.relay(RelayKind::Local);
  EXPECT_FALSE(local.enabled);
  EXPECT_TRUE(local.torReady);
  EXPECT_TRUE(local.url.empty());
  EXPECT_TRUE(local.torStatus.empty());
  EXPECT_EQ(relayLabel(RelayKind::Local), "Local");
  EXPECT_EQ(relayLabel(RelayKind::Duz), "Skyhold");
}

TEST(Config, HostedRelayNeedsARemoteHttpsUrl) {
  struct Case {
    std::string url;
    bool usable;
  };
  const std::vector<Case> cases = {
      {"https://relay.example", true},
      {"https://127.0.0.2:8443", true},
      {"http://relay.example", false},
      {"HTTPS://relay.example", false},
      {"https://127.0.0.1:8443", false},
      {"https://localhost", false},
      {"https://[::1]/", false},
      {"https:/", false},
      {"ftp://relay.example", false},
  };
  for (const auto& [url, usable] : cases) {
    StartUp startUp;
    startUp.environment["HALYX_DUZ_RELAY_URL"] = url;
    const RelayEndpoint relay = startUp.load("default").relay(RelayKind::Duz);
    EXPECT_EQ(relay.enabled, usable) << url;
    EXPECT_EQ(relay.torReady, usable) << url;
    // A rejected URL gets the fixed HTTPS message and is never handed to the Tor check.
    EXPECT_EQ(relay.torStatus, usable ? "checked" : "Relay URL must be HTTPS. Tor is required.")
        << url;
    EXPECT_EQ(startUp.torChecked.size(), usable ? 1u : 0u) << url;
  }
}

TEST(Config, NoHostedRelayConfiguredIsSaidPlainly) {
  StartUp startUp;
  const RelayEndpoint relay = startUp.load("default").relay(RelayKind::Duz);
  EXPECT_FALSE(relay.enabled);
  EXPECT_FALSE(relay.torReady);
  // With no URL at all the status says that none is set, which is a different message from the one
  // for a bad URL.
  EXPECT_EQ(relay.torStatus, "No relay is configured. Set HALYX_DUZ_RELAY_URL.");
  EXPECT_TRUE(startUp.torChecked.empty());
}

TEST(Config, TrailingSlashesAreRemoved) {
  StartUp startUp;
  startUp.environment["HALYX_DUZ_RELAY_URL"] = "https://relay.example///";
  startUp.environment["HALYX_MAIL_URL"] = "https://mail.example/";
  const AppConfig config = startUp.load("default");
  EXPECT_EQ(config.relay(RelayKind::Duz).url, "https://relay.example");
  EXPECT_EQ(config.mail.url, "https://mail.example");
  // Slashes are stripped before the check, and both endpoints are checked, the hosted relay first.
  EXPECT_EQ(startUp.torChecked,
            (std::vector<std::string>{"https://relay.example", "https://mail.example"}));
}

TEST(Config, OnlyTheSingleCharacterOneDisablesTheHostedRelay) {
  struct Case {
    std::string value;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {"1", false}, {"true", true}, {"yes", true}, {"0", true}, {"11", true}, {"", true}};
  for (const auto& [value, enabled] : cases) {
    StartUp startUp;
    startUp.writeEnvFile("HALYX_DUZ_RELAY_URL=https://relay.example\nHALYX_DISABLE_DUZ=" + value +
                         "\n");
    const RelayEndpoint relay = startUp.load("default").relay(RelayKind::Duz);
    EXPECT_EQ(relay.enabled, enabled) << value;
    // A disabled slot is neither checked nor given the HTTPS complaint.
    EXPECT_EQ(startUp.torChecked.size(), enabled ? 1u : 0u) << value;
    if (!enabled) {
      EXPECT_TRUE(relay.torStatus.empty()) << value;
    }
  }
}

TEST(Config, SettingsComeFromEnvironmentThenEnvFile) {
  StartUp startUp;
  // The file allows comment lines, spaces around the key and the "=" sign, and double quotes
  // around a value; an empty value stays empty.
  startUp.writeEnvFile(
      "# hosted relay\n"
      "  HALYX_DUZ_RELAY_URL = \"https://file.example\"\n"
      "HALYX_DUZ_RELAY_PINS=sha256//file\n"
      "HALYX_DUZ_RELAY_SIGNING_KEY=filekey\n"
      "HALYX_MAIL_URL=http://mail.example\n"
      "HALYX_MAIL_PINS=\n");
  startUp.environment["HALYX_DUZ_RELAY_PINS"] = "sha256//env";
  startUp.environment["HALYX_DUZ_RELAY_SIGNING_KEY"] = "";  // empty falls through to the file
  startUp.environment["HALYX_MAIL_SIGNING_KEY"] = "mailkey";
  const AppConfig config = startUp.load("default");
  const RelayEndpoint& relay = config.relay(RelayKind::Duz);
  EXPECT_EQ(relay.url, "https://file.example");
  // The environment wins over the file for pins, while the empty signing key in the environment
  // falls through to the file's value.
  EXPECT_EQ(relay.pins, "sha256//env");
  EXPECT_EQ(relay.signingKey, "filekey");
  EXPECT_EQ(config.mail.url, "http://mail.example");
  EXPECT_EQ(config.mail.pins, "");
  EXPECT_EQ(config.mail.signingKey, "mailkey");
}

TEST(Config, TorAndTrustSettingsReachEveryRemoteEndpoint) {
  StartUp startUp;
  startUp.writeEnvFile("HALYX_TOR_SOCKS=127.0.0.1:9999\nHALYX_CA_FILE=/etc/halyx/ca.pem\n");
  startUp.environment["HALYX_CA_FILE"] = "/srv/ca.pem";
  const AppConfig config = startUp.load("default");
  // The file's Tor socks address and the environment's CA file, which overrides the file's, reach
  // both the hosted relay and mail.
  for (const RelayEndpoint* endpoint : {&config.relay(RelayKind::Duz), &config.mail}) {
    EXPECT_EQ(endpoint->torSocks, "127.0.0.1:9999");
    EXPECT_EQ(endpoint->caFile, "/srv/ca.pem");
  }
  // The Local slot gets no socks address.
  EXPECT_TRUE(config.relay(RelayKind::Local).torSocks.empty());
}

TEST(Config, UnusableMailUrlStaysEnabledWithoutTor) {
  // For mail, an http URL, a loopback address, an empty URL and a malformed one all stay enabled
  // with no status and no Tor check.
  for (const std::string url : {"http://mail.example", "https://127.0.0.1", "", "https:/"}) {
    StartUp startUp;
    startUp.environment["HALYX_MAIL_URL"] = url;
    const RelayEndpoint mail = startUp.load("default").mail;
    EXPECT_TRUE(mail.enabled) << url;
    EXPECT_TRUE(mail.torReady) << url;
    EXPECT_TRUE(mail.torStatus.empty()) << url;
    EXPECT_TRUE(startUp.torChecked.empty()) << url;
  }
}

TEST(Config, DataDirectoryNeverLeavesTheProfilesFolder) {
  struct Case {
    std::string profile;
    std::string folder;
  };
  // A profile name is used as the folder only if it is made of letters, digits, hyphens and
  // underscores and is not too long; dots, slashes, spaces, an empty name and 33 characters all
  // fall back to "default", so the path stays under profiles.
  const std::vector<Case> cases = {
      {"default", "default"}, {"work", "work"},        {"a-b_c", "a-b_c"},
      {"..", "default"},      {"../x", "default"},     {"a/b", "default"},
      {"/etc", "default"},    {"a.b", "default"},      {"", "default"},
      {"a b", "default"},     {std::string(33, 'w'), "default"},
  };
  for (const auto& [profile, folder] : cases) {
    StartUp startUp;
    // LOCALAPPDATA is the data root; HalyxDM/profiles is appended to it.
    startUp.environment["LOCALAPPDATA"] = "/data/root";
    const auto dataDir = startUp.load(profile).dataDir;
    EXPECT_EQ(dataDir, std::filesystem::path("/data/root/HalyxDM/profiles") / folder) << profile;
  }
}

TEST(Config, DataDirectoryFollowsTheDataRoot) {
  StartUp startUp;
  // With no LOCALAPPDATA set, HOME/.local/share becomes the data root.
  startUp.environment["HOME"] = "/home/someone";
  EXPECT_EQ(startUp.load("work").dataDir,
            std::filesystem::path("/home/someone/.local/share/HalyxDM/profiles/work"));
}

TEST(Config, TpmSettings) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::string envFile;
    std::string tcti;
    bool required;
  };
  // The environment wins over the file for the TCTI; with neither set, defaultTpmTcti() is used.
  // required is true only for the exact value "1", from either source.
  const std::vector<Case> cases = {
      {{}, "", defaultTpmTcti(), false},
      {{{"HALYX_TPM_TCTI", "none"}}, "", "none", false},
      {{}, "HALYX_TPM_TCTI=swtpm:host=127.0.0.1,port=2321\n", "swtpm:host=127.0.0.1,port=2321", false},
      {{{"HALYX_TPM_TCTI", "device:/dev/tpm0"}}, "HALYX_TPM_TCTI=none\n", "device:/dev/tpm0", false},
      {{{"HALYX_REQUIRE_TPM", "1"}}, "", defaultTpmTcti(), true},
      {{{"HALYX_REQUIRE_TPM", "yes"}}, "", defaultTpmTcti(), false},
      {{}, "HALYX_REQUIRE_TPM=1\n", defaultTpmTcti(), true},
  };
  for (const auto& c : cases) {
    StartUp startUp;
    startUp.environment = c.environment;
    // The data root points into the temp dir so that keyDir can be checked. keyDir lies under the
    // root's HalyxDM/tpm-keys, not inside the profile folder.
    startUp.environment["LOCALAPPDATA"] = startUp.dir.path().string();
    // An empty envFile still writes an empty file, so that case has no file settings.
    startUp.writeEnvFile(c.envFile);
    const AppConfig config = startUp.load("work");
    EXPECT_EQ(config.tpm.tcti, c.tcti) << c.envFile;
    EXPECT_EQ(config.tpm.required, c.required) << c.envFile;
    EXPECT_EQ(config.tpm.keyDir, startUp.dir.path() / "HalyxDM" / "tpm-keys");
  }
}

TEST(Config, BoardImagesLiveUnderTheDataRootAndTheEmulatorIsReachedOnlyWhenNamed) {
  StartUp startUp;
  startUp.environment["LOCALAPPDATA"] = "/data";
  const AppConfig plain = startUp.load("work");
  // Board images live in HalyxDM under the data root, shared by all profiles, while programDir is
  // the executable's folder.
  EXPECT_EQ(plain.board.firmwareRoot, std::filesystem::path("/data/HalyxDM"));
  EXPECT_EQ(plain.board.programDir, startUp.exeDir()) << "the base image ships beside the program";
  // With nothing named, the socket is empty and the drive is an empty path.
  EXPECT_EQ(plain.board.emulatorSocket, "");
  EXPECT_EQ(plain.board.emulatorDrive, std::filesystem::path());

  startUp.environment["HALYX_BOARD_EMULATOR_SOCKET"] = "/run/board.sock";
  // The socket comes from the environment and the drive from the file, so both sources are read
  // for board settings.
  startUp.writeEnvFile("HALYX_BOARD_EMULATOR_DRIVE=/run/board-drive\n");
  const AppConfig emulated = startUp.load("work");
  EXPECT_EQ(emulated.board.emulatorSocket, "/run/board.sock");
  EXPECT_EQ(emulated.board.emulatorDrive, std::filesystem::path("/run/board-drive"));
}

TEST(Config, ForumOwnerComesFromItsSettingWhenThatIsAUsername) {
  struct Case {
    std::string environment;
    std::string file;
    std::string owner;
  };
  // A setting is used only when it is a valid username. The last case shows that an invalid
  // environment value does not fall through to a valid file value; it gives kDefaultForumOwner.
  const std::vector<Case> cases = {
      {"", "", kDefaultForumOwner},
      {"board_chief", "", "board_chief"},
      {"", "HALYX_FORUM_OWNER=from_file\n", "from_file"},
      {"Not A Name", "", kDefaultForumOwner},
      {"../x", "HALYX_FORUM_OWNER=from_file\n", kDefaultForumOwner},
  };
  for (const Case& c : cases) {
    StartUp startUp;
    if (!c.environment.empty()) startUp.environment["HALYX_FORUM_OWNER"] = c.environment;
    startUp.writeEnvFile(c.file);
    EXPECT_EQ(startUp.load("default").forumOwner, c.owner) << c.environment << " / " << c.file;
  }
}

}  // namespace
}  // namespace halyx
