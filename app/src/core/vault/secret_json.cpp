// secret_json.cpp: writing and wiping JSON values that hold secrets.
#include "core/vault/secret_json.h"

#include "core/crypto/encoding.h"

namespace halyx {

void appendJson(const nlohmann::json& value, SecretBytes& out) {
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out.insert(out.end(), text.begin(), text.end());
  wipeString(text);
}

void wipeJson(nlohmann::json& value) {
  if (value.is_string()) {
    wipeString(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (auto& item : value) wipeJson(item);
  }
  value = nullptr;
}

SecretBytes base64DecodeSecret(std::string_view text) {
  Bytes plain = base64Decode(text);
  SecretBytes out(plain.begin(), plain.end());
  secureWipe(plain.data(), plain.size());
  return out;
}

Bytes base64Member(const nlohmann::json& object, const char* name) {
  return base64Decode(object.at(name).get<std::string>());
}

}  // namespace halyx
