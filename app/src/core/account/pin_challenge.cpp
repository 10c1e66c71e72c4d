// pin_challenge.cpp: reading the relay's answers to a PIN check.
#include "core/account/pin_challenge.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/crypto/kdf.h"
#include "core/wire/json_fields.h"

namespace halyx {

PinChallenge readPinChallenge(const std::string& body, const std::string& label) {
  // Parsing without exceptions turns a malformed body into a discarded value, which is not an
  // object, so both fields stay empty and the throw below fires.
  const auto json = nlohmann::json::parse(body, nullptr, false);
  const auto nonce = json.is_object() ? wire::textField(json, "nonce") : std::nullopt;
  const auto salt = json.is_object() ? wire::keyField(json, "salt", kArgon2SaltSize) : std::nullopt;
  if (!nonce || nonce->empty() || !salt) throw std::runtime_error(label + " sent a bad PIN challenge.");
  // A missing "board" counts as false, and so does a non-boolean one such as the string "true".
  const auto board = json.find("board");
  return {*nonce, *salt, board != json.end() && board->is_boolean() && board->get<bool>()};
}

std::string readPinEmailId(const std::string& body) {
  const auto json = nlohmann::json::parse(body, nullptr, false);
  // A body that is not a JSON object gives an empty id rather than an error.
  if (!json.is_object()) return "";
  return wire::textField(json, "email_id").value_or("");
}

}  // namespace halyx
