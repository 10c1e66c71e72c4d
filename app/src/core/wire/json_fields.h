// json_fields.h: typed, non-throwing reads of members of outside JSON objects, shared by the
// signed record readers. Each gives nothing when the member is missing or has another type.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/secret.h"

namespace halyx::wire {

// Exactly `size` characters, each 0-9 or a-f: the form of every id on the wire.
bool isLowerHex(std::string_view text, std::size_t size);

std::optional<std::string> textField(const nlohmann::json& object, std::string_view name);

// An integer (no fraction or exponent) that fits a signed 64-bit value.
std::optional<std::int64_t> int64Field(const nlohmann::json& object, std::string_view name);

// A non-negative integer that fits an unsigned 64-bit value.
std::optional<std::uint64_t> unsignedField(const nlohmann::json& object, std::string_view name);

// Strict base64 text decoding to exactly `size` bytes.
std::optional<Bytes> keyField(const nlohmann::json& object, std::string_view name, std::size_t size);

// The signed payload's JSON object, parsed before its signature is checked so that its rules
// can be applied (or the key inside it found); nothing for bad base64, a size outside 1 to 16384
// bytes or text that is not a JSON object.
std::optional<nlohmann::json> parseUnverifiedPayload(std::string_view payloadBase64);

}  // namespace halyx::wire
