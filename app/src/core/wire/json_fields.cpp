// json_fields.cpp: member reads for the signed record readers.
#include "core/wire/json_fields.h"

#include <algorithm>
#include <limits>

#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "core/wire/signed_blob.h"

namespace halyx::wire {
namespace {

// Gives null for a non-object as well as for a missing member, so every reader below returns
// nothing instead of throwing on arrays, strings or numbers.
const nlohmann::json* member(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

bool isLowerHex(std::string_view text, std::size_t size) {
  return text.size() == size && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::optional<std::string> textField(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* value = member(object, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::int64_t> int64Field(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* value = member(object, name);
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  // The JSON reader keeps parsed non-negative integers as unsigned, so a value such as
  // 9223372036854775808 would wrap to a negative number in get<std::int64_t>; it is refused
  // instead.
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return value->get<std::int64_t>();
}

std::optional<std::uint64_t> unsignedField(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* value = member(object, name);
  // Negative integers are not held as unsigned, so -1 gives nothing here, as does any number with
  // a fraction.
  if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
  return value->get<std::uint64_t>();
}

std::optional<Bytes> keyField(const nlohmann::json& object, std::string_view name, std::size_t size) {
  const auto text = textField(object, name);
  if (!text) return std::nullopt;
  try {
    Bytes key = base64Decode(*text);
    if (key.size() != size) return std::nullopt;
    return key;
  } catch (const CryptoError&) {
    return std::nullopt;
  }
}

std::optional<nlohmann::json> parseUnverifiedPayload(std::string_view payloadBase64) {
  Bytes text;
  try {
    text = base64Decode(payloadBase64);
  } catch (const CryptoError&) {
    return std::nullopt;
  }
  // Empty and oversized texts are refused before parsing. With exceptions turned off, parse marks
  // bad JSON as discarded instead of throwing.
  if (text.empty() || text.size() > kMaxSignedPayloadSize) return std::nullopt;
  nlohmann::json parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

}  // namespace halyx::wire
