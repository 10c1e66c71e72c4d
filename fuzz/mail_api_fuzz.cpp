// mail_api_fuzz.cpp: the mail store's router on arbitrary input, taken both as a whole tunnel
// plaintext and as the body of each of its calls, against an in-memory store with one bound
// e-mail id and a delivery that keeps nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/crypto/init.h"
#include "core/crypto/random.h"
#include "server/common/sqlite_store.h"
#include "server/mail/mail_api.h"

namespace {

constexpr const char* kEmailId = "0123456789abcdef0123456789abcdef";
// The relay key tokens must carry: 32 bytes of 7, whose secret half nobody has.
const halyx::Bytes kRelayKey(32, 7);

halyx::MailPolicy fuzzPolicy() {
  halyx::MailPolicy policy;
  policy.relayKey = kRelayKey;
  policy.anonymousCallsPerMinute = 1000000;
  policy.sendsPerHour = 1000000;
  return policy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::int64_t now = 1700000000000;
  static const bool ready = (halyx::initCrypto(), true);
  static halyx::SqliteStore store(":memory:");
  static const bool bound = (store.putEmailBinding({kEmailId, "alice@example.org", kEmailId, kRelayKey, now}), true);
  static halyx::MailApi api(store, fuzzPolicy(), halyx::randomSecretBytes(32), [](const halyx::CodeMail&) {});
  (void)ready;
  (void)bound;
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (const auto call = halyx::readTunnelPlaintext(input)) {
    const halyx::TunnelAnswer answer = api.handle(*call, now);
    if (answer.status < 200 || answer.status > 599) std::abort();
  }
  for (const char* path : {"/v1/email/bind", "/v1/email/send", "/v1/email/verify"}) {
    const halyx::TunnelAnswer answer = api.handle({"POST", path, input, "", now}, now);
    if (answer.status < 200 || answer.status > 599) std::abort();
  }
  return 0;
}
