// device_protocol.h: the program's side of the verification board's commands: reading the
// board's keys and account ids, proving the right board is present with a signed challenge,
// opening the board layer of a halyx key, and signing 32-byte digests. Every operation opens the
// board afresh through the opener it is given, exchanges its reports and closes it again.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/crypto/secret.h"
#include "core/vault/key_protection.h"
#include "device/device_transport.h"

namespace halyx {

constexpr std::size_t kDevicePayloadSize = 64;
constexpr std::size_t kDeviceRequestDataSize = 63;

// The board's commands.
enum class DeviceCommand : std::uint8_t {
  Info = 1,
  ExchangeKey = 2,
  Ids = 3,
  Sign = 4,
  SignRest = 5,
  Open = 6,
  Challenge = 8,
  ChallengeRest = 9,
};

using DevicePayload = std::array<std::uint8_t, kDevicePayloadSize>;

// What identifyDevice found.
struct DeviceStatus {
  bool found = false;        // a board was opened
  bool provisioned = false;  // it carries account ids
  bool matches = false;      // found, provisioned, and its ids (and chip, when one was given) are the given ones
  std::string text;          // the status line shown to the user
  Bytes ed;                  // its Ed25519 public key (32 bytes)
  Bytes x;                   // its X25519 public key (32 bytes)
  std::string id1, id2, id3; // its account ids as 32 hex characters each
  std::string chip;          // its chip identifier as 16 hex characters
};

// Sends one command with `data` (at most 63 bytes, the rest of the request zero) and reads the
// answer payload. Nothing when the data is too long (the board is not touched), either report
// fails, the answer echoes another command or its status byte is not zero.
std::optional<DevicePayload> deviceTransact(DeviceTransport& device, DeviceCommand command, ByteView data = {});

// Reads the board's keys, ids and chip, and compares them with the given ones (each may be empty:
// an empty id1 accepts any account's board, an empty chip any chip). Never throws.
DeviceStatus identifyDevice(const DeviceOpener& open, const std::string& id1, const std::string& id2,
                            const std::string& id3, const std::string& chip);

// True when the board that answers for the given ids holds the key of `record` and signs a fresh
// random challenge with a counter above `lastCounter`; `lastCounter` then becomes that counter. A
// counter of 0 or one not above `lastCounter` (a replayed answer) is refused. Never throws.
bool verifyDevicePresent(const DeviceOpener& open, const std::string& id1, const std::string& id2,
                         const std::string& id3, const std::string& chip, const VerifierRecord& record,
                         std::uint32_t& lastCounter);

// The X25519 shared secret of the board's key with `ephemeralPublicKey` (32 bytes). Throws
// std::runtime_error "bad halyx wrap" for another size (before touching the board), "insert
// verification device" when no board opens, and "verification device refused to open this halyx"
// when it does not answer.
SecretBytes deviceSharedSecret(const DeviceOpener& open, ByteView ephemeralPublicKey);

// The board's 64-byte Ed25519 signature of `digest` (32 bytes), unchecked here: whoever asked for
// it checks it. Throws std::runtime_error "bad auth digest" for another size (before touching the
// board), "insert verification device" when no board opens, and "verification device did not
// sign" when either half does not come.
Bytes deviceSignDigest(const DeviceOpener& open, ByteView digest);

}  // namespace halyx
