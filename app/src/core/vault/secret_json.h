// secret_json.h: JSON values that hold secrets (keys in base64, message text). The JSON library
// keeps its strings in ordinary memory, so such values are written out into wiped memory and
// their strings zeroed before they are released.
#pragma once

#include <nlohmann/json.hpp>

#include "core/crypto/secret.h"

namespace halyx {

// Compact text of `value` (members in ascending name order) appended to `out`. Text that is not
// valid UTF-8 is written with replacement characters instead of failing.
void appendJson(const nlohmann::json& value, SecretBytes& out);

// Zeroes every string inside `value` (object keys excepted) and empties it, however deeply it
// is nested.
void wipeJson(nlohmann::json& value);

// Parses `text` as JSON (no comments). Objects and arrays nested more than `maxDepth` deep throw
// std::runtime_error `tooDeep` (copying, writing and comparing values recurse once per level);
// a syntax error throws std::runtime_error with the JSON reader's message up to where it would
// quote the text it read, so that nothing of the input is ever echoed.
nlohmann::json parseNestedJson(ByteView text, int maxDepth, const char* tooDeep);

// base64Decode into wiped memory; throws CryptoError "invalid base64".
SecretBytes base64DecodeSecret(std::string_view text);

// The base64 text member `name` of `object`, decoded. A missing or non-text member throws the
// JSON library's error; bad base64 throws CryptoError "invalid base64".
Bytes base64Member(const nlohmann::json& object, const char* name);

}  // namespace halyx
