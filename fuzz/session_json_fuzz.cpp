// session_json_fuzz.cpp: sessionFromJson on arbitrary JSON text. A session it accepts must write
// back to JSON that reads again to the same session.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>

#include "core/messaging/ratchet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const nlohmann::json json = nlohmann::json::parse(data, data + size, nullptr, false);
  if (json.is_discarded()) return 0;
  try {
    const halyx::RatchetSession session = halyx::sessionFromJson(json);
    const nlohmann::json written = halyx::sessionToJson(session);
    if (halyx::sessionToJson(halyx::sessionFromJson(written)) != written) std::abort();
  } catch (const std::exception&) {
    return 0;
  }
  return 0;
}
