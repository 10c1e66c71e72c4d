/*
 * Hands inner calls straight to the relay API at the fixture's clock, and signs an account up by
 * publishing its list and asking for a device token.
 */
#include "in_process_relay.h"

namespace halyx::test {

InnerCall InProcessRelay::inner() {
  return [this](const std::string& method, const std::string& path, const std::string& body,
                const std::string& token) { return api.handle({method, path, body, token, now}, now); };
}

std::string InProcessRelay::signUp(const TestAccount& account, int device) {
  EXPECT_EQ(publish(inner(), account.listBody(1)).status, 200);
  return tokenOf(requestToken(inner(), kAuthority, account, device));
}

}  // namespace halyx::test
