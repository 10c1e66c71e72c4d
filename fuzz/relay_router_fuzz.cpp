// relay_router_fuzz.cpp: the relay's inner router on arbitrary input, taken both as a whole
// tunnel plaintext (method, path, token and body chosen by the input) and as the JSON body of
// every route, without a token and with the token of an account that owns the forums, against an
// in-memory store.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/crypto/hash.h"
#include "core/crypto/init.h"
#include "server/common/sqlite_store.h"
#include "server/relay/relay_api.h"

namespace {

constexpr const char* kMailbox = "fedcba9876543210fedcba9876543210";
constexpr const char* kDevice = "00112233445566778899aabbccddeeff";
constexpr const char* kToken = "fuzz-token";

// An account with one device that holds kToken, put straight into the store: the routes behind a
// token then read their bodies too.
void addTokenHolder(halyx::Store& store, std::int64_t now) {
  const halyx::StoredAccount account{kMailbox, halyx::Bytes(32, 1), 1, "fuzzowner", "{}", {},
                                     {{kDevice, halyx::Bytes(32, 2)}}};
  store.putAccount(account);
  store.claimDevice(kDevice, kMailbox);
  store.addToken(halyx::sha256(std::string(kToken)), {kDevice, kMailbox, now + 3600LL * 1000}, now);
}

halyx::RelayPolicy fuzzPolicy() {
  halyx::RelayPolicy policy{"relay.fuzz:443", 0, 3600 * 1000, 1000000};
  policy.forums.ownerMailbox = kMailbox;
  // The token holder's queue takes what inputs post to it: kept small so long runs stay small.
  policy.queueMessages = 16;
  policy.queueBytes = 1 << 20;
  return policy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::int64_t now = 1700000000000;
  static const bool ready = (halyx::initCrypto(), true);
  static halyx::SqliteStore store(":memory:");
  static const bool holder = (addTokenHolder(store, now), true);
  static halyx::RelayApi api(store, fuzzPolicy());
  (void)ready;
  (void)holder;
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (const auto call = halyx::readTunnelPlaintext(input)) {
    const halyx::TunnelAnswer answer = api.handle(*call, now);
    if (answer.status < 200 || answer.status > 599) std::abort();
  }
  for (const halyx::RelayApi::Route& route : halyx::RelayApi::routes()) {
    std::string path = route.pattern;
    for (auto star = path.find('*'); star != std::string::npos; star = path.find('*')) {
      path.replace(star, 1, "0123456789abcdef0123456789abcdef");
    }
    for (const char* token : {"", kToken}) {
      const halyx::TunnelAnswer answer = api.handle({route.method, path, input, token, now}, now);
      if (answer.status == 500) std::abort();
    }
  }
  return 0;
}
