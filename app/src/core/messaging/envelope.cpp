// envelope.cpp: sealing, padding and reading of message envelopes.
#include "core/messaging/envelope.h"

#include <limits>
#include <stdexcept>

#include "core/account/names.h"
#include "core/crypto/dh.h"
#include "core/crypto/encoding.h"
#include "core/crypto/hpke.h"
#include "core/crypto/sign.h"
#include "core/wire/json_fields.h"

namespace halyx {
namespace {

// Sealed layout: the version byte sits at offset 0, the HPKE enc follows it, and the ciphertext
// runs from kCiphertextOffset to the end.
constexpr std::size_t kEncOffset = 1;
constexpr std::size_t kCiphertextOffset = kEncOffset + kHpkeEncSize;
// An empty envelope text still seals to a 16-byte tag. With the 32-byte enc, anything of 48 bytes
// or fewer is too short to hold one.
constexpr std::size_t kMinSealedSize = kCiphertextOffset + 16;  // an empty text and its tag
constexpr std::size_t kTagSize = 16;

[[noreturn]] void malformedEnvelope() { throw std::runtime_error("malformed envelope"); }

Bytes sealInfo(std::string_view device) { return concatBytes({kSealedEnvelopeInfo, device}); }

// Builds version byte, enc, then ciphertext. Reserving first makes the two appends fit without
// reallocating.
Bytes sealedBytes(const HpkeSealed& sealed) {
  Bytes out{kSealedEnvelopeVersion};
  out.reserve(kCiphertextOffset + sealed.ciphertext.size());
  out.insert(out.end(), sealed.enc.begin(), sealed.enc.end());
  out.insert(out.end(), sealed.ciphertext.begin(), sealed.ciphertext.end());
  return out;
}

// A required unsigned 32-bit member: the JSON library's errors when it is missing or not a
// non-negative integer, "malformed envelope" beyond 32 bits.
std::uint32_t counterMember(const nlohmann::json& object, const char* name) {
  // `at` throws when the member is missing. `get_ref` demands the exact stored type, so a negative
  // number (stored signed), a float or a string throws the library's type error.
  const auto value = object.at(name).get_ref<const nlohmann::json::number_unsigned_t&>();
  if (value > std::numeric_limits<std::uint32_t>::max()) malformedEnvelope();
  return static_cast<std::uint32_t>(value);
}

// base64Decode throws CryptoError for bad base64; `get_ref` throws the library's type error for a
// non-string.
Bytes base64Member(const nlohmann::json& object, const char* name) {
  return base64Decode(object.at(name).get_ref<const std::string&>());
}

// A member that is absent, not text, or refused by `valid` gives "malformed envelope" rather than
// a library error.
std::string checkedText(const nlohmann::json& json, std::string_view name, bool (*valid)(std::string_view)) {
  auto text = wire::textField(json, name);
  if (!text || !valid(*text)) malformedEnvelope();
  return std::move(*text);
}

// Each key is read with its expected length. Any absent field, or an spk_id above 2^32-1, makes
// the whole x3dh header malformed.
X3dhHeader readX3dhHeader(const nlohmann::json& json) {
  auto ik = wire::keyField(json, "ik", kEd25519PublicKeySize);
  auto ek = wire::keyField(json, "ek", kX25519KeySize);
  const auto spkId = wire::unsignedField(json, "spk_id");
  if (!ik || !ek || !spkId || *spkId > std::numeric_limits<std::uint32_t>::max()) malformedEnvelope();
  return X3dhHeader{std::move(*ik), std::move(*ek), static_cast<std::uint32_t>(*spkId)};
}

// A missing "hdr", "iv" or "ct" throws from `at`. The counters and base64 members are checked by
// the helpers above.
RatchetMessage readRatchetMessage(const nlohmann::json& json) {
  const nlohmann::json& hdr = json.at("hdr");
  RatchetHeader header{base64Member(hdr, "dh"), counterMember(hdr, "pn"), counterMember(hdr, "n")};
  return RatchetMessage{std::move(header), base64Member(json, "iv"), base64Member(json, "ct")};
}

}  // namespace

// Copies the session's init fields so that each message sent before the session is confirmed can
// start it at the receiver.
std::optional<X3dhHeader> x3dhHeaderOf(const RatchetSession& session) {
  if (!session.pendingInit) return std::nullopt;
  return X3dhHeader{session.initIk, session.initEk, session.initSpkId};
}

nlohmann::json envelopeJson(const Envelope& envelope) {
  const RatchetMessage& message = envelope.message;
  nlohmann::json json = {
      {"v", 1},
      {"from", envelope.from},
      {"mb", envelope.mailbox},
      {"peer", envelope.peer},
      {"from_device", envelope.fromDevice},
      {"hdr", {{"dh", base64Encode(message.header.dh)}, {"pn", message.header.pn}, {"n", message.header.n}}},
      {"iv", base64Encode(message.nonce)},
      {"ct", base64Encode(message.ct)},
  };
  // "x3dh" is written only for a first-message envelope; readEnvelope treats its mere presence as
  // one.
  if (envelope.x3dh) {
    json["x3dh"] = {{"ik", base64Encode(envelope.x3dh->ik)},
                    {"ek", base64Encode(envelope.x3dh->ek)},
                    {"spk_id", envelope.x3dh->spkId}};
  }
  return json;
}

// "pad" is set to empty first so that its key and quotes count in the measured length. Spaces need
// no JSON escaping, so n spaces add exactly n bytes. Example: 300 bytes plus the 16-byte tag fits
// 512, so the pad is 196 spaces, the text 496 and the ciphertext 512. At 600 bytes, 616 exceeds
// 512, so capacity doubles to 1024 and the pad is 408.
std::string padEnvelope(nlohmann::json envelope) {
  envelope["pad"] = "";
  const std::size_t length = envelope.dump().size();
  std::size_t capacity = kMinSealedCiphertextSize;
  while (capacity < length + kTagSize) capacity *= 2;
  envelope["pad"] = std::string(capacity - length - kTagSize, ' ');
  return envelope.dump();
}

Envelope readEnvelope(std::string_view text) {
  // Text that is not JSON throws the library's parse error before any field is read.
  const nlohmann::json json = nlohmann::json::parse(text);
  const auto version = wire::int64Field(json, "v");
  // The version is checked before anything else, so an unknown version never reaches the stricter
  // field checks.
  if (!version || *version != 1) throw std::runtime_error("unsupported envelope version");
  Envelope envelope;
  envelope.from = checkedText(json, "from", isValidUsername);
  envelope.mailbox = checkedText(json, "mb", isValidMailboxCode);
  envelope.fromDevice = checkedText(json, "from_device", isValidMailboxCode);
  // "peer" is only required to be a string; a non-string throws the library's type error.
  envelope.peer = json.at("peer").get<std::string>();
  envelope.message = readRatchetMessage(json);
  if (json.contains("x3dh")) envelope.x3dh = readX3dhHeader(json.at("x3dh"));
  return envelope;
}

Bytes sealEnvelope(std::string_view recipientDevice, ByteView recipientSigningPublic, std::string_view envelopeText) {
  return sealEnvelopeTo(recipientDevice, envelopeRecipientKey(recipientSigningPublic), envelopeText);
}

Bytes envelopeRecipientKey(ByteView recipientSigningPublic) { return ed25519PublicToX25519(recipientSigningPublic); }

// The info string appends the recipient's device id to the label. An envelope sealed for one
// device therefore fails authentication when opened under another device's id.
Bytes sealEnvelopeTo(std::string_view recipientDevice, ByteView recipientKey, std::string_view envelopeText) {
  return sealedBytes(hpkeSeal(recipientKey, sealInfo(recipientDevice), {}, envelopeText, {}, 0));
}

std::string openEnvelope(ByteView sealed, std::string_view ownDevice, ByteView ownSigningSecret) {
  return openEnvelope(sealed, ownDevice, ownSigningSecret, {});
}

std::string openEnvelope(ByteView sealed, std::string_view ownDevice, ByteView ownSigningSecret,
                         ByteView ownEnvelopeKey) {
  // Checked before slicing, so enc and ciphertext never reach past the buffer.
  if (sealed.size() < kMinSealedSize || sealed[0] != kSealedEnvelopeVersion) {
    throw std::runtime_error("unsealed or unknown envelope format");
  }
  // The signing secret is converted to its X25519 form on every open.
  const SecretBytes recipientSecret = ed25519SecretToX25519(ownSigningSecret);
  const ByteView enc(sealed.data() + kEncOffset, kHpkeEncSize);
  const ByteView ciphertext(sealed.data() + kCiphertextOffset, sealed.size() - kCiphertextOffset);
  // With an empty envelope key the plain open is used; otherwise the kept key is passed, so it is
  // not derived again.
  const auto opened = ownEnvelopeKey.empty()
                          ? hpkeOpen(recipientSecret, enc, sealInfo(ownDevice), {}, ciphertext, {}, 0)
                          : hpkeOpen(recipientSecret, ownEnvelopeKey, enc, sealInfo(ownDevice), {}, ciphertext, {}, 0);
  // Any failure to open, including a wrong device id, shows up only as an empty result.
  if (!opened) throw std::runtime_error("sealed envelope failed authentication");
  return std::string(opened->plaintext.begin(), opened->plaintext.end());
}

namespace internal {

// The same layout as sealEnvelopeTo, but a fixed ephemeral secret makes the output reproducible.
Bytes sealEnvelopeWithEphemeral(std::string_view recipientDevice, ByteView recipientSigningPublic,
                                std::string_view envelopeText, ByteView ephemeralSecret) {
  return sealedBytes(hpkeSealWithEphemeral(ed25519PublicToX25519(recipientSigningPublic), ephemeralSecret,
                                           sealInfo(recipientDevice), {}, envelopeText, {}, 0));
}

}  // namespace internal
}  // namespace halyx
