// envelope.h: the sealed envelope that carries one direct message to one device. Outside, HPKE to
// the recipient device's key hides sender, ratchet header and text from the relay; inside, a JSON
// envelope names the sending account and device and carries the ratchet message, padded so that
// the sealed size reveals only a power of two from 512 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/secret.h"
#include "core/messaging/ratchet.h"

namespace halyx {

inline constexpr std::string_view kSealedEnvelopeInfo = "HalyxDM sealed envelope v1\n";
constexpr std::uint8_t kSealedEnvelopeVersion = 2;
constexpr std::size_t kMinSealedCiphertextSize = 512;
// The largest sealed envelope a client builds: a 16384-byte body that JSON escapes to six bytes a
// character, with the longest names and the largest ratchet and x3dh headers, pads to a 256 KiB
// ciphertext; the version byte and the 32-byte HPKE enc come in front. The relay refuses larger
// blobs.
constexpr std::size_t kMaxSealedEnvelopeSize = 1 + 32 + 256 * 1024;

// What a first message carries so that the receiver can start its session.
struct X3dhHeader {
  Bytes ik;  // the sender device's 32-byte signing key
  Bytes ek;  // the 32-byte ephemeral key
  std::uint32_t spkId = 0;
};

struct Envelope {
  std::string from;        // sending account's username
  std::string mailbox;     // sending account's mailbox ("mb")
  std::string peer;        // mailbox of the account the conversation is with, from the sender's side
  std::string fromDevice;  // sending device id
  RatchetMessage message;
  std::optional<X3dhHeader> x3dh;  // present while the sending session's pendingInit is true
};

// The x3dh header of the session's init fields while pendingInit is true; nothing otherwise.
std::optional<X3dhHeader> x3dhHeaderOf(const RatchetSession& session);

// The envelope JSON object, without "pad".
nlohmann::json envelopeJson(const Envelope& envelope);

// The compact text with "pad" set to as many spaces as make the sealed ciphertext (text + 16-byte
// tag) exactly the smallest power of two from 512 that holds it.
std::string padEnvelope(nlohmann::json envelope);

// Reads an opened envelope's JSON text. Throws std::runtime_error "unsupported envelope version"
// unless "v" is 1, "malformed envelope" for a missing or malformed "from", "mb" or "from_device",
// a malformed "x3dh" or a counter beyond 32 bits; the JSON library's errors for text that is not
// JSON and for other required members that are missing or of the wrong type, and CryptoError
// "invalid base64" for bad base64.
Envelope readEnvelope(std::string_view text);

// 2, the HPKE enc (32 bytes), then the ciphertext of the envelope text, sealed to the recipient
// device's signing key (converted to X25519) under the label followed by its device id. Throws
// CryptoError for a key that does not convert.
Bytes sealEnvelope(std::string_view recipientDevice, ByteView recipientSigningPublic, std::string_view envelopeText);

// The X25519 key envelopes to a device are sealed to, from its signing key. The conversion checks
// the point (it costs about a quarter of a seal), so a sender that writes to a device often keeps
// the result. Throws CryptoError for a key that does not convert.
Bytes envelopeRecipientKey(ByteView recipientSigningPublic);

// sealEnvelope with the recipient's key already converted by envelopeRecipientKey.
Bytes sealEnvelopeTo(std::string_view recipientDevice, ByteView recipientKey, std::string_view envelopeText);

// The envelope text sealed to this device (its id and 64-byte signing secret key). Throws
// std::runtime_error "unsealed or unknown envelope format" for 48 bytes or fewer or another
// version byte, and "sealed envelope failed authentication" when it does not open.
std::string openEnvelope(ByteView sealed, std::string_view ownDevice, ByteView ownSigningSecret);

// The same open for a device that keeps its own envelope key (envelopeRecipientKey of its signing
// public key), which spares deriving it again on every open.
std::string openEnvelope(ByteView sealed, std::string_view ownDevice, ByteView ownSigningSecret,
                         ByteView ownEnvelopeKey);

namespace internal {

// sealEnvelope with a caller-chosen HPKE ephemeral secret key, for known-answer tests.
Bytes sealEnvelopeWithEphemeral(std::string_view recipientDevice, ByteView recipientSigningPublic,
                                std::string_view envelopeText, ByteView ephemeralSecret);

}  // namespace internal
}  // namespace halyx
