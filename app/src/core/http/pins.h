// pins.h: public-key pinning of TLS certificates. A pin is the base64 SHA-256 of a certificate's
// DER SubjectPublicKeyInfo; a configured pin may name the leaf, an intermediate or the root key.
#pragma once

#include <string>
#include <vector>

#include <openssl/x509.h>

namespace halyx {

// The pin values of a configuration "sha256//<base64>[;sha256//...]": pieces trimmed of spaces,
// only those starting with "sha256//" kept (a bare prefix gives an empty pin, which matches
// nothing). Order and duplicates are kept.
std::vector<std::string> parsePinList(const std::string& text);

// The pin value (without "sha256//") of a certificate; empty when its key cannot be encoded.
std::string spkiPin(X509* certificate);

}  // namespace halyx
