// relay_router_fuzz.cpp: the relay's inner router on arbitrary input, taken both as a whole
// tunnel plaintext (method, path, token and body chosen by the input) and as the JSON body of
// every route, against an in-memory store.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/crypto/init.h"
#include "server/common/sqlite_store.h"
#include "server/relay/relay_api.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = (halyx::initCrypto(), true);
  static halyx::SqliteStore store(":memory:");
  static halyx::RelayApi api(store, halyx::RelayPolicy{"relay.fuzz:443", 0, 3600 * 1000, 1000000});
  (void)ready;
  const std::int64_t now = 1700000000000;
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (const auto call = halyx::readTunnelPlaintext(input)) {
    const halyx::TunnelAnswer answer = api.handle(*call, now);
    if (answer.status < 200 || answer.status > 599) std::abort();
  }
  for (const halyx::RelayApi::Route& route : halyx::RelayApi::routes()) {
    std::string path = route.pattern;
    if (const auto star = path.find('*'); star != std::string::npos) path.replace(star, 1, "0123456789abcdef0123456789abcdef");
    const halyx::TunnelAnswer answer = api.handle({route.method, path, input, "", now}, now);
    if (answer.status == 500) std::abort();
  }
  return 0;
}
