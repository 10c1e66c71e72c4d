// encoding.h: byte encodings of the wire formats (strict standard base64, lowercase hex) and the
// small byte helpers every layer shares: constant-time comparison and concatenation.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/crypto/secret.h"

namespace halyx {

// Standard alphabet (A-Z a-z 0-9 + /) with "=" padding.
std::string base64Encode(ByteView data);

// The same text, table-based and several times faster, for large public data such as
// ciphertexts. Its timing depends on the bytes, so it is never used for keys or plaintext.
std::string base64EncodePublic(ByteView data);

// Strict inverse of base64Encode: padding is required, no white space is skipped and the whole
// text must be consumed. The empty text gives no bytes. Throws CryptoError "invalid base64".
Bytes base64Decode(std::string_view text);

// Lowercase hexadecimal, two characters a byte.
std::string hexEncode(ByteView data);

// True when both have the same length and the same bytes. Different lengths return at once;
// equal lengths are compared in time that does not depend on the contents.
bool constantTimeEqual(ByteView a, ByteView b);

// The views' bytes one after another, in order.
Bytes concatBytes(std::initializer_list<ByteView> parts);

}  // namespace halyx
