// config.h: the run's configuration, decided once at start-up from the command line's profile,
// the environment and "halyxdm.env": where the profile's files live and which relay endpoints and
// mail store exist, with their URLs, pins and signing keys. Changing a setting takes a restart.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/environment.h"
#include "platform/tpm.h"

namespace halyx {

// A relay slot. `Local` exists in every configuration but no setting fills it, so it is always
// disabled; `Duz` is the hosted relay.
enum class RelayKind : int { Local = 0, Duz = 1 };

inline constexpr std::array<RelayKind, 2> kRelayKinds = {RelayKind::Local, RelayKind::Duz};

// "Local" or "Skyhold".
std::string relayLabel(RelayKind kind);

// One relay or the mail store. Empty texts mean "not set".
struct RelayEndpoint {
  std::string url;         // base URL without trailing "/"
  std::string pins;        // "sha256//<base64>[;sha256//...]"
  bool enabled = true;     // whether the endpoint may be used at all
  std::string signingKey;  // base64 of the endpoint's 32-byte signing public key
  std::string proxy;       // SOCKS address of the Tor client
  bool torReady = true;    // a working Tor SOCKS port was found
  std::string proxyUser;
  std::string proxyPassword;
  std::string torStatus;   // one-line status shown to the user
  std::string torSocks;    // "host:port" of a SOCKS5 proxy to use instead of looking for Tor
  std::string caFile;      // PEM file of trust anchors added to the system's
};

// The username of the hosted relay's forum owner unless a setting names another.
inline constexpr const char* kDefaultForumOwner = "quorvel";

// The verification board: where this machine prepares board images and, in builds with the board
// emulator, the emulator's socket and the folder that plays its boot drive (other builds ignore
// both). Empty means not set.
struct BoardConfig {
  std::filesystem::path firmwareRoot;   // holds "issued-firmware.txt" and the "firmware" folder
  std::filesystem::path programDir;     // where the base image is looked for
  std::string emulatorSocket;           // HALYX_BOARD_EMULATOR_SOCKET
  std::filesystem::path emulatorDrive;  // HALYX_BOARD_EMULATOR_DRIVE
};

struct AppConfig {
  std::array<RelayEndpoint, 2> relays;  // indexed by RelayKind
  RelayEndpoint mail;
  // The forum owner's username on the hosted relay: never listed as a moderator, and refused as
  // the target of bans and of moderator changes.
  std::string forumOwner = kDefaultForumOwner;
  std::filesystem::path dataDir;  // the profile's data directory; the Core creates it
  TpmConfig tpm;                  // the TPM that wraps the halyx key; off unless configured
  BoardConfig board;

  RelayEndpoint& relay(RelayKind kind) { return relays[static_cast<int>(kind)]; }
  const RelayEndpoint& relay(RelayKind kind) const { return relays[static_cast<int>(kind)]; }
};

// Finds a Tor SOCKS port for an endpoint and records it there; true when one works.
using TorCheck = std::function<bool(RelayEndpoint&)>;

// What loadConfig reads from outside the process's own arguments.
struct ConfigSources {
  Environment env;               // the process environment
  std::filesystem::path exeDir;  // where "halyxdm.env" is looked for
  TorCheck tor;                  // run on the hosted relay and the mail store when usable
};

// Builds the configuration for `profile`; an invalid profile name selects the folder of
// "default", so no name can make the data directory leave the profiles folder.
AppConfig loadConfig(const std::string& profile, const ConfigSources& sources);

// loadConfig with the real environment, the executable's folder and ensureTor.
AppConfig loadConfig(const std::string& profile);

// Whether any relay slot may be used (a relay is configured and not switched off).
bool anyRelayEnabled(const AppConfig& config);

}  // namespace halyx
