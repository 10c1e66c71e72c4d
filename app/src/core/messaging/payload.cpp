// payload.cpp: signing, writing and reading message payloads.
#include "core/messaging/payload.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/account/names.h"
#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "core/crypto/random.h"
#include "core/crypto/sign.h"
#include "core/wire/json_fields.h"

namespace halyx {
namespace {

// Sixteen random bytes make the 32 hex characters of a message id.
constexpr std::size_t kMessageIdBytes = 16;
// The friend request cap is counted in bytes, as std::string::size gives them, so a character of
// several UTF-8 bytes uses up more than one of the 200.
constexpr std::size_t kMaxRequestSize = 200;

[[noreturn]] void malformedMessage() { throw std::runtime_error("malformed message"); }

void append(SecretBytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// A member that must be present (the JSON library's error otherwise) and of the right type.
template <class Read>
auto requiredMember(const nlohmann::json& json, const char* name, Read read) {
  (void)json.at(name);
  // json.at above has only shown that the member exists. A member of the wrong type comes back
  // from `read` as an empty value and is reported as "malformed message".
  auto value = read(json, name);
  if (!value) malformedMessage();
  return std::move(*value);
}

// Text that is not base64 becomes an empty signature instead of raising a CryptoError here, so the
// payload is refused by the signature check in readMessagePayload.
Bytes signatureOf(const std::string& text) {
  try {
    return base64Decode(text);
  } catch (const CryptoError&) {
    return {};
  }
}

}  // namespace

// Both limits count bytes, and an empty text is refused in both cases. For example, a 201-byte
// text is refused as a request but passes as an ordinary message.
void checkMessageLength(const std::string& text, bool isRequest) {
  if (isRequest) {
    if (text.empty() || text.size() > kMaxRequestSize) throw std::runtime_error("That request is too long.");
    return;
  }
  if (text.empty() || text.size() > kMaxMessageBodySize) throw std::runtime_error("message must be 1-16384 bytes");
}

std::string newMessageId() { return randomHex(kMessageIdBytes); }

SecretBytes messageSignedText(const MessagePayload& payload, std::string_view fromDevice, std::string_view toDevice,
                              const RatchetHeader& header) {
  const std::string ts = std::to_string(payload.ts);
  const std::string headerHex = hexEncode(ratchetHeaderBytes(header));
  SecretBytes out;
  // The final 6 reserves room for the line feed that follows each of the six fields in the loop
  // below. The body is written last, with no line feed after it.
  out.reserve(kMessageSignatureLabel.size() + fromDevice.size() + toDevice.size() + headerHex.size() +
              payload.id.size() + ts.size() + payload.conv.size() + payload.body.size() + 6);
  append(out, kMessageSignatureLabel);
  // The order must match on both sides. The receiver rebuilds this text with the sender's device
  // first and its own device second, and a swapped pair would not verify.
  for (const std::string_view line : {fromDevice, toDevice, std::string_view(headerHex), std::string_view(payload.id),
                                      std::string_view(ts), std::string_view(payload.conv)}) {
    append(out, line);
    out.push_back('\n');
  }
  append(out, payload.body);
  return out;
}

void signMessagePayload(MessagePayload& payload, std::string_view fromDevice, std::string_view toDevice,
                        const RatchetHeader& header, ByteView deviceSigningSecret) {
  payload.sig = ed25519Sign(deviceSigningSecret, messageSignedText(payload, fromDevice, toDevice, header));
}

SecretBytes messagePayloadText(const MessagePayload& payload) {
  nlohmann::json json = {{"id", payload.id},
                         {"ts", payload.ts},
                         {"conv", payload.conv},
                         {"body", payload.body},
                         {"sig", base64Encode(payload.sig)}};
  std::string text = json.dump();
  SecretBytes out(text.begin(), text.end());
  // The JSON dump and the json object's copy of the body both hold the message text, so both are
  // wiped; only the SecretBytes copy is kept.
  wipeString(text);
  wipeString(json["body"].get_ref<std::string&>());
  return out;
}

MessagePayload readMessagePayload(ByteView plaintext, std::string_view senderDevice, std::string_view ownDevice,
                                  const RatchetHeader& header, ByteView senderSigningPublic) {
  // Text that is not JSON makes this parse throw the library's exception.
  const nlohmann::json json = nlohmann::json::parse(plaintext.begin(), plaintext.end());
  MessagePayload payload;
  payload.id = requiredMember(json, "id", wire::textField);
  payload.ts = requiredMember(json, "ts", wire::int64Field);
  payload.conv = requiredMember(json, "conv", wire::textField);
  payload.body = requiredMember(json, "body", wire::textField);
  payload.sig = signatureOf(requiredMember(json, "sig", wire::textField));
  const SecretBytes signedText = messageSignedText(payload, senderDevice, ownDevice, header);
  // The signed text is rebuilt from the received fields and the caller's view of both devices and
  // the header. A payload moved to another device pair or ratchet position therefore fails here.
  if (!ed25519Verify(senderSigningPublic, signedText, payload.sig)) {
    throw std::runtime_error("sender signature INVALID");
  }
  // These content limits are applied only after the signature has been checked.
  if (payload.body.size() > kMaxMessageBodySize || !isValidUsername(payload.conv)) malformedMessage();
  return payload;
}

}  // namespace halyx
