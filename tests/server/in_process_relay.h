// in_process_relay.h: the relay's API inside the test process, on a SQLite store in memory, at a
// time the test moves; the base of the relay's route tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "relay_fixture.h"
#include "server/common/sqlite_store.h"
#include "server/relay/relay_api.h"

namespace halyx::test {

// The public authority the relay signs challenges for.
inline constexpr const char* kAuthority = "relay.test:8443";

class InProcessRelay : public ::testing::Test {
 protected:
  explicit InProcessRelay(const RelayPolicy& policy) : api(store, policy, relayKey) {}

  // One inner call at the current time, as the tunnel would hand it over.
  InnerCall inner();
  // Publishes `account`'s list naming all its devices and returns a token of its device `device`.
  std::string signUp(const TestAccount& account, int device = 0);

  SqliteStore store{":memory:"};
  Ed25519KeyPair relayKey = ed25519Generate();  // the relay's signing key
  RelayApi api;
  std::int64_t now = 1700000000000;
};

}  // namespace halyx::test
