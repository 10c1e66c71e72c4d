// email_token.h: the relay's short-lived word that a device of an account named an e-mail id.
// The relay signs it with its own signing key under a label of its own; the mail store, which
// holds only the relay's public key, checks it without asking the relay.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/secret.h"

namespace halyx {

struct EmailToken {
  std::string emailId;  // 32 lowercase hex characters
  std::string mailbox;  // the account that holds the id
  Bytes deviceKey;      // the 32-byte Ed25519 key of the device that signed the e-mail record
  std::int64_t expiresAt = 0;  // milliseconds since the Unix epoch
};

// The token text: base64 of the signed text, ".", base64 of the signature.
std::string issueEmailToken(const EmailToken& token, ByteView relaySecretKey);

// The token's content when `relayPublicKey` signed it, its fields have their shapes and it has not
// expired at `now`; nothing for anything else. Never throws.
std::optional<EmailToken> readEmailToken(std::string_view text, ByteView relayPublicKey, std::int64_t now);

}  // namespace halyx
