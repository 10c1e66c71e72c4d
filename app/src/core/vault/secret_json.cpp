// secret_json.cpp: writing and wiping JSON values that hold secrets.
#include "core/vault/secret_json.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "core/crypto/encoding.h"
#include "core/wire/json_depth.h"

namespace halyx {
namespace {

// The JSON reader's syntax errors go on with "; last read: '<text>'", which can be any amount of
// what was read (key material, ciphertext, message text): that part and everything after it is
// cut off.
std::string withoutReadText(const std::string& message) {
  return message.substr(0, message.find("; last read:"));
}

}  // namespace

void appendJson(const nlohmann::json& value, SecretBytes& out) {
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out.insert(out.end(), text.begin(), text.end());
  wipeString(text);
}

void wipeJson(nlohmann::json& value) {
  // A list of values still to visit instead of recursion: a value nested many thousand levels
  // deep must not exhaust the stack.
  std::vector<nlohmann::json*> pending{&value};
  while (!pending.empty()) {
    nlohmann::json* item = pending.back();
    pending.pop_back();
    if (item->is_string()) {
      wipeString(item->get_ref<std::string&>());
    } else if (item->is_structured()) {
      for (auto& child : *item) pending.push_back(&child);
    }
  }
  value = nullptr;
}

nlohmann::json parseNestedJson(ByteView text, int maxDepth, const char* tooDeep) {
  const std::string_view chars(reinterpret_cast<const char*>(text.data()), text.size());
  if (!wire::jsonDepthWithin(chars, maxDepth)) throw std::runtime_error(tooDeep);
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& error) {
    throw std::runtime_error(withoutReadText(error.what()));
  }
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
