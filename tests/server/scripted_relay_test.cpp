// scripted_relay_test.cpp: the scripted tunnel relay that client tests use answers a real sealed
// call with the scripted status and body, and refuses a retired key id with 409.
#include <gtest/gtest.h>

#include "support/scripted_relay.h"
#include "support/temp_dir.h"
#include "support/tunnel_client.h"

namespace halyx::test {

TEST(ScriptedTunnelRelay, OpensRealCallsAndAnswersWhatTheTestScripts) {
  TempDir dir;
  const TestPki pki = makeTestPki(dir.path());
  ScriptedTunnelRelay relay(pki);
  relay.script([](const TunnelCall& call) { return TunnelAnswer{418, "{\"echo\":\"" + call.path + "\"}"}; });
  const TunnelClient client(relay.url(), relay.signingKey(), pki.rootPem.string());

  const RelayTunnelKey key = *chooseTunnelKey(client.fetchKeyList());
  const TunnelExchange exchange = client.call("POST", "/v1/messages", "{\"x\":1}", "tok", std::nullopt, key);
  ASSERT_TRUE(exchange.answer);
  EXPECT_EQ(exchange.answer->status, 418);
  EXPECT_EQ(exchange.answer->body, R"({"echo":"/v1/messages"})");
  ASSERT_EQ(relay.calls().size(), 1u);
  EXPECT_EQ(relay.calls()[0].token, "tok");
  EXPECT_EQ(relay.calls()[0].body, "{\"x\":1}");

  relay.rotateKey();
  EXPECT_EQ(client.call("GET", "/v1/x", "", "", std::nullopt, key).outerStatus, 409);
  EXPECT_EQ(client.call("GET", "/v1/x").answer->status, 418) << "the new key opens";
}

}  // namespace halyx::test
