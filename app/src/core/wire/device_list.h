// device_list.h: an account's signed device list: its identity key ("aik"), mailbox and up to 10
// devices with their signing keys ("dsk"). The account identity key signs it; whoever fetches an
// account checks that signature against the key inside the list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/secret.h"
#include "core/wire/signed_blob.h"

namespace halyx {

inline constexpr std::string_view kDeviceListLabel = "HalyxDM:device_list:v1\n";
constexpr std::size_t kMaxDevices = 10;
constexpr std::size_t kMaxDeviceNameSize = 64;

struct DeviceEntry {
  std::string id;  // deviceIdFromKey(dsk)
  Bytes dsk;       // 32-byte Ed25519 device signing key
  std::string name;
  std::int64_t added = 0;  // milliseconds since the Unix epoch
};

struct DeviceList {
  std::string mailbox;        // 32 lowercase hex characters
  Bytes aik;                  // 32-byte Ed25519 account identity key
  std::uint64_t version = 0;  // at least 1; a newer list has a higher version
  std::int64_t ts = 0;        // milliseconds since the Unix epoch
  std::vector<DeviceEntry> devices;
  std::string user;  // the username, empty when the account has none
};

// Lowercase hex of the first 16 bytes of the SHA-256 of a device signing key (32 characters).
std::string deviceIdFromKey(ByteView deviceSigningKey);

// At most 64 bytes, each from 32 to 126: what a device list may carry as a device's name.
bool isValidDeviceName(std::string_view name);

// Signs the list with the account identity secret key (64 bytes); "user" is written only when
// not empty. Throws CryptoError "ed25519: bad private key" for a key of another size.
SignedBlob makeDeviceList(const DeviceList& list, ByteView identitySecretKey);

// The list when every rule holds and the signature verifies with the "aik" inside it; nothing
// otherwise. Never throws.
std::optional<DeviceList> readDeviceList(const SignedBlob& blob);

}  // namespace halyx
