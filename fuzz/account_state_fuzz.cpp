// account_state_fuzz.cpp: loadState on arbitrary JSON. It must never crash, and a model it
// accepts must write a body that loads back to the same body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include <nlohmann/json.hpp>

#include "core/crypto/init.h"
#include "core/state/account_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = (halyx::initCrypto(), true);
  (void)ready;
  const auto body = nlohmann::json::parse(data, data + size, nullptr, false);
  if (body.is_discarded()) return 0;
  halyx::SecretBytes written;
  try {
    written = halyx::serializeState(halyx::loadState(body));
  } catch (const std::exception&) {
    return 0;
  }
  const auto again = halyx::serializeState(halyx::loadState(nlohmann::json::parse(written.begin(), written.end())));
  if (again != written) std::abort();
  return 0;
}
