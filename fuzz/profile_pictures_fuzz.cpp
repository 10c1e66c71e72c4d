// profile_pictures_fuzz.cpp: the reader of the relay's profile picture answer, and the e-mail
// address rules, on arbitrary bytes. They must never crash; a body that is not JSON may only
// raise the JSON reader's error, and every picture kept must be a whole one under a valid name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "core/account/names.h"
#include "core/email/email_address.h"
#include "core/email/profile_picture.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string normal = halyx::normalizeEmail(text);
  require(halyx::normalizeEmail(normal) == normal);
  halyx::isValidEmail(normal);
  try {
    const auto pictures = halyx::readProfilePictures(text);
    if (!pictures) return 0;
    for (const auto& [user, picture] : *pictures) {
      require(halyx::isValidUsername(user) && picture.size() == halyx::kProfilePictureBytes);
    }
  } catch (const nlohmann::json::exception&) {
  }
  return 0;
}
