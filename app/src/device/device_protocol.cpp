// device_protocol.cpp: the board's commands from the program's side, each operation in the order
// its checks decide what the user is told.
#include "device/device_protocol.h"

#include <algorithm>
#include <stdexcept>

#include "core/crypto/encoding.h"
#include "core/crypto/random.h"
#include "core/crypto/sign.h"
#include "device/firmware_image.h"

namespace halyx {
namespace {

// Keys are 32 bytes, and each account id is 16 bytes, or 32 hex characters. The chip id is 8
// bytes, or 16 hex characters. A 64-byte signature does not fit in one 64-byte payload next to its
// 2 header bytes, so it comes in two 32-byte halves from two commands.
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kIdSize = 16;
constexpr std::size_t kChipSize = 8;
constexpr std::size_t kHalfSignatureSize = 32;
// These are the first bytes of the message the board signs for a challenge. Changing them makes
// every board's answer fail verification.
constexpr std::string_view kOpenProofLabel = "HalyxDM:verifier-open:v1\n";

// Payload offsets of the answers' data.
constexpr std::size_t kData = 2;
// Each answer starts with byte 0, which echoes the command, and byte 1, the status. The Info
// answer carries the provisioned flag at byte 2 and its Ed25519 key at bytes 7 to 38. The
// Challenge answer carries the counter at bytes 2 to 5 and the first signature half at bytes 6 to
// 37.
constexpr std::size_t kInfoProvisioned = 2;
constexpr std::size_t kInfoEd = 7;
constexpr std::size_t kChallengeCounter = 2;
constexpr std::size_t kChallengeSignature = 6;

// There is no bounds check. Every caller keeps offset plus size within 64; the largest is the chip
// at 2 + 48 = 50 to 57.
ByteView slice(const DevicePayload& payload, std::size_t offset, std::size_t size) {
  return ByteView(payload.data() + offset, size);
}

Bytes bytesOf(const DevicePayload& payload, std::size_t offset, std::size_t size) {
  const ByteView view = slice(payload, offset, size);
  return Bytes(view.begin(), view.end());
}

// The counter is little-endian: bytes 01 00 00 00 give 1, and 00 01 00 00 give 256.
std::uint32_t readCounter(const DevicePayload& payload) {
  const std::uint8_t* at = payload.data() + kChallengeCounter;
  return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
         (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

// Commands 1, 2 and 3 read into `status`; false when any exchange failed.
bool readIdentity(DeviceTransport& device, DeviceStatus& status) {
  // All three answers must arrive before `status` is written, so a failure part-way leaves it
  // untouched.
  const auto info = deviceTransact(device, DeviceCommand::Info);
  if (!info) return false;
  const auto exchange = deviceTransact(device, DeviceCommand::ExchangeKey);
  if (!exchange) return false;
  const auto ids = deviceTransact(device, DeviceCommand::Ids);
  if (!ids) return false;
  status.provisioned = (*info)[kInfoProvisioned] != 0;
  status.ed = bytesOf(*info, kInfoEd, kKeySize);
  status.x = bytesOf(*exchange, kData, kKeySize);
  status.id1 = hexEncode(slice(*ids, kData, kIdSize));
  status.id2 = hexEncode(slice(*ids, kData + kIdSize, kIdSize));
  status.id3 = hexEncode(slice(*ids, kData + 2 * kIdSize, kIdSize));
  status.chip = hexEncode(slice(*ids, kData + 3 * kIdSize, kChipSize));
  return true;
}

bool idsMatch(const DeviceStatus& status, const std::string& id1, const std::string& id2, const std::string& id3,
              const std::string& chip) {
  // An empty id1 skips the check entirely, so id2, id3 and chip are not compared at all.
  if (id1.empty()) return true;
  if (status.id1 != id1 || status.id2 != id2 || status.id3 != id3) return false;
  return chip.empty() || status.chip == chip;
}

// The message a challenge answer signs; the ids are the board's own, read as hex just before.
Bytes openProof(const DevicePayload& first, ByteView challenge, const DeviceStatus& status) {
  // The message is the label, the 4 counter bytes as the board sent them, the 32-byte challenge,
  // and then the 48 raw id bytes decoded from the hex just read.
  return concatBytes({kOpenProofLabel, slice(first, kChallengeCounter, 4), challenge, hexDecode(status.id1),
                      hexDecode(status.id2), hexDecode(status.id3)});
}

}  // namespace

std::optional<DevicePayload> deviceTransact(DeviceTransport& device, DeviceCommand command, ByteView data) {
  // Oversized data is refused before anything is sent. 63 is the 65-byte report minus the report
  // id and command bytes.
  if (data.size() > kDeviceRequestDataSize) return std::nullopt;
  const auto code = static_cast<std::uint8_t>(command);
  DeviceReport report{};
  report[0] = kDeviceReportId;
  report[1] = code;
  // The report is value-initialised, so bytes after the data stay zero.
  std::copy(data.begin(), data.end(), report.begin() + 2);
  const bool sent = device.sendFeatureReport(report);
  // The request can hold a digest or an ephemeral key. It is wiped before the same buffer is
  // reused for the answer, with the report id set again.
  secureWipe(report.data(), report.size());
  if (!sent) return std::nullopt;
  report[0] = kDeviceReportId;
  const bool received = device.getFeatureReport(report);
  DevicePayload payload{};
  // This drops the report id: the payload is report bytes 1 to 64.
  std::copy(report.begin() + 1, report.end(), payload.begin());
  secureWipe(report.data(), report.size());
  if (!received || payload[0] != code || payload[1] != 0) return std::nullopt;
  return payload;
}

DeviceStatus identifyDevice(const DeviceOpener& open, const std::string& id1, const std::string& id2,
                            const std::string& id3, const std::string& chip) {
  DeviceStatus status;
  const std::unique_ptr<DeviceTransport> device = open();
  if (!device) {
    status.text = "Insert the verification device.";
    return status;
  }
  status.found = true;
  if (!readIdentity(*device, status)) {
    // On failure the result is reset to found with no keys or ids, and `matches` stays false.
    status = DeviceStatus{};
    status.found = true;
    status.text = "The device answered, but the Halyx DM check failed.";
    return status;
  }
  // A blank board never matches, even when id1 is empty. A provisioned board with an empty id1
  // reaches "recognised".
  status.matches = status.provisioned && idsMatch(status, id1, id2, id3, chip);
  if (!status.provisioned) {
    status.text = "Verification device is blank and ready for a new account.";
  } else if (!id1.empty() && !status.matches) {
    status.text = "That verification device belongs to a different account.";
  } else {
    status.text = "Verification device recognised.";
  }
  return status;
}

bool verifyDevicePresent(const DeviceOpener& open, const std::string& id1, const std::string& id2,
                         const std::string& id3, const std::string& chip, const VerifierRecord& record,
                         std::uint32_t& lastCounter) {
  const DeviceStatus status = identifyDevice(open, id1, id2, id3, chip);
  if (!status.matches) return false;
  if (status.ed != record.ed) return false;
  // A new random challenge on each call means an earlier signed answer cannot be reused here.
  const Bytes challenge = randomBytes(32);
  // identifyDevice closed its board, so the board is opened again for the challenge.
  const std::unique_ptr<DeviceTransport> device = open();
  if (!device) return false;
  const auto first = deviceTransact(*device, DeviceCommand::Challenge, challenge);
  if (!first) return false;
  const auto second = deviceTransact(*device, DeviceCommand::ChallengeRest);
  if (!second) return false;
  const std::uint32_t counter = readCounter(*first);
  // With lastCounter at 5, a counter of 6 passes and 5 is refused. A counter of 0 is always
  // refused.
  if (counter == 0 || counter <= lastCounter) return false;
  const Bytes signature = concatBytes({slice(*first, kChallengeSignature, kHalfSignatureSize),
                                       slice(*second, kData, kHalfSignatureSize)});
  if (!ed25519Verify(record.ed, openProof(*first, challenge, status), signature)) return false;
  // The counter is stored only after the signature verifies, so a failed check keeps the old
  // value.
  lastCounter = counter;
  return true;
}

SecretBytes deviceSharedSecret(const DeviceOpener& open, ByteView ephemeralPublicKey) {
  if (ephemeralPublicKey.size() != kKeySize) throw std::runtime_error("bad halyx wrap");
  const std::unique_ptr<DeviceTransport> device = open();
  if (!device) throw std::runtime_error("insert verification device");
  auto answer = deviceTransact(*device, DeviceCommand::Open, ephemeralPublicKey);
  if (!answer) throw std::runtime_error("verification device refused to open this halyx");
  // The shared secret is answer bytes 2 to 33. The answer copy is then wiped.
  SecretBytes shared(answer->begin() + kData, answer->begin() + kData + kKeySize);
  secureWipe(answer->data(), answer->size());
  return shared;
}

Bytes deviceSignDigest(const DeviceOpener& open, ByteView digest) {
  if (digest.size() != 32) throw std::runtime_error("bad auth digest");
  const std::unique_ptr<DeviceTransport> device = open();
  if (!device) throw std::runtime_error("insert verification device");
  const auto first = deviceTransact(*device, DeviceCommand::Sign, digest);
  if (!first) throw std::runtime_error("verification device did not sign");
  const auto second = deviceTransact(*device, DeviceCommand::SignRest);
  if (!second) throw std::runtime_error("verification device did not sign");
  // The first half of the signature comes from Sign and the second from SignRest, giving 64 bytes.
  return concatBytes({slice(*first, kData, kHalfSignatureSize), slice(*second, kData, kHalfSignatureSize)});
}

}  // namespace halyx
