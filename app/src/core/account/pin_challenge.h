// pin_challenge.h: reading the relay's answers to a PIN check: the challenge it sets and the
// e-mail record it names once the proof is accepted.
#pragma once

#include <string>

#include "core/crypto/secret.h"

namespace halyx {

struct PinChallenge {
  std::string nonce;
  Bytes salt;          // the 16-byte salt the PIN check was made with
  bool board = false;  // the proof must also carry the board's signature
};

// The challenge in `body`. Throws "<label> sent a bad PIN challenge." unless it is a JSON object
// with a non-empty text "nonce" and a base64 16-byte "salt"; "board" counts only when it is true.
PinChallenge readPinChallenge(const std::string& body, const std::string& label);

// The text "email_id" of an accepted proof's answer; empty when there is none or it is not text.
std::string readPinEmailId(const std::string& body);

}  // namespace halyx
