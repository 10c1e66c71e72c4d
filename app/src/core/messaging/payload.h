// payload.h: the message payload inside a ratchet ciphertext: id, time, conversation and text,
// signed by the sending device over both device ids and the ratchet header, so a message cannot be
// replayed into another conversation, to another device or at another place in the ratchet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/crypto/secret.h"
#include "core/messaging/ratchet.h"

namespace halyx {

inline constexpr std::string_view kMessageSignatureLabel = "HalyxDM:message:v1\n";
constexpr std::size_t kMaxMessageBodySize = 16384;

struct MessagePayload {
  std::string id;         // 32 lowercase hex characters, the same for every recipient device
  std::int64_t ts = 0;    // sending time, milliseconds since the Unix epoch
  std::string conv;       // username of the account the message is addressed to
  std::string body;       // the message text
  Bytes sig;              // 64-byte Ed25519 signature of messageSignedText
};

// Refuses a text that cannot be sent: "That request is too long." for the first message of a
// friend request outside 1 to 200 bytes, "message must be 1-16384 bytes" for any other message.
void checkMessageLength(const std::string& text, bool isRequest);

// 16 fresh random bytes as lowercase hex.
std::string newMessageId();

// The signed text: the label, then the sending and receiving device ids, the header bytes in
// lowercase hex, id, decimal ts, conv and body, separated by line feeds (none at the end). It holds
// the message text, so it lives in wiped memory.
SecretBytes messageSignedText(const MessagePayload& payload, std::string_view fromDevice, std::string_view toDevice,
                              const RatchetHeader& header);

// Sets payload.sig with the sending device's 64-byte signing secret key, over the header the
// message will travel under (nextSendHeader of the session before ratchetEncrypt).
void signMessagePayload(MessagePayload& payload, std::string_view fromDevice, std::string_view toDevice,
                        const RatchetHeader& header, ByteView deviceSigningSecret);

// The compact JSON with "sig", in wiped memory: the plaintext handed to ratchetEncrypt.
SecretBytes messagePayloadText(const MessagePayload& payload);

// Reads a decrypted payload and checks it. Throws std::runtime_error "sender signature INVALID"
// when "sig" does not verify with the sender device's signing key over (sender device, own device,
// header), and "malformed message" for a "body" over 16384 bytes, a "conv" that is not a username
// or a member of the wrong type; text that is not JSON and missing members raise the JSON
// library's errors.
MessagePayload readMessagePayload(ByteView plaintext, std::string_view senderDevice, std::string_view ownDevice,
                                  const RatchetHeader& header, ByteView senderSigningPublic);

}  // namespace halyx
