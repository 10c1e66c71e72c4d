// email_check_test.cpp: the e-mail check across the real programs, as the client will make it:
// halyx-relay names the e-mail id and answers a token, halyx-mail (set up as the local stack sets
// it up: the relay's key and a mail folder) binds the address on it, writes the code message into
// the folder, and takes the code read from there once.
#include <gtest/gtest.h>

#include "core/crypto/encoding.h"
#include "core/crypto/random.h"
#include "core/wire/email_records.h"
#include "relay_fixture.h"
#include "support/file_text.h"
#include "support/service_process.h"
#include "support/temp_dir.h"
#include "support/tunnel_client.h"

namespace halyx::test {
namespace {

// Wraps a TunnelClient as an InnerCall: each exchange must have outer status 200, and a missing
// inner answer becomes status 0 with body "no answer". The lambda keeps a reference, so the client
// must outlive it.
InnerCall innerOf(TunnelClient& client) {
  return [&client](const std::string& method, const std::string& path, const std::string& body,
                   const std::string& token) {
    const TunnelExchange exchange = client.call(method, path, body, token);
    EXPECT_EQ(exchange.outerStatus, 200) << exchange.outerBody;
    return exchange.answer.value_or(TunnelAnswer{0, "no answer"});
  };
}

TEST(EmailCheck, ACodeFromTheMailFolderConfirmsTheAddressTheRelaysTokenLetThroughOnce) {
  TempDir dir;
  const auto codes = dir.path() / "mail-codes";
  // The mail store is given the relay's signing key, so it can check the relay's tokens, and a
  // folder to write code messages into.
  ServiceProcess relay(ServiceKind::Relay, dir.path() / "relay", {"--signup-bits", "4"});
  ServiceProcess mail(ServiceKind::Mail, dir.path() / "mail",
                      {"--relay-signing-key", relay.signingKey(), "--mail-dir", codes.string()}, "127.0.0.3");
  TunnelClient relayClient(relay.url(), relay.signingKey(), relay.pki().rootPem.string());
  TunnelClient mailClient(mail.url(), mail.signingKey(), mail.pki().rootPem.string());
  const InnerCall toRelay = innerOf(relayClient);
  const InnerCall toMail = innerOf(mailClient);

  const TestAccount alice("alice", 1);
  // Alice's list must be published before the relay accepts a record that names a fresh e-mail id
  // and is signed by her first device; the relay answers that record with a token.
  ASSERT_EQ(publish(toRelay, alice.listBody(1)).status, 200);
  const std::string id = randomHex(16);
  const Ed25519KeyPair& device = alice.devices[0];
  const nlohmann::json record = {
      {"mailbox", alice.mailbox}, {"user", "alice"}, {"email_id", id}, {"device", alice.deviceId(0)},
      {"sig", base64Encode(ed25519Sign(device.secretKey, emailRecordText(alice.mailbox, "alice", id)))}};
  const TunnelAnswer named = toRelay("POST", "/v1/email", record.dump(), "");
  ASSERT_EQ(named.status, 200) << named.body;

  const std::string address = "alice@example.org";
  const std::string sig = base64Encode(ed25519Sign(device.secretKey, emailBindingText(id, address)));
  // The bind carries the relay's token, the address and the device's signature over id and
  // address; a token with one extra leading character is refused with 401 before the genuine bind
  // is taken.
  nlohmann::json bind = {{"token", field(named, "token")}, {"email", address}, {"sig", sig}};
  nlohmann::json forged = bind;
  forged["token"] = "x" + bind["token"].get<std::string>();
  EXPECT_EQ(toMail("POST", "/v1/email/bind", forged.dump(), "").status, 401);
  ASSERT_EQ(toMail("POST", "/v1/email/bind", bind.dump(), "").status, 200);
  const std::string idBody = nlohmann::json{{"email_id", id}}.dump();
  ASSERT_EQ(toMail("POST", "/v1/email/send", idBody, "").status, 200);

  // The send writes exactly one file; the code is the eight characters after "code is ".
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(codes)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string message = readFileText(files[0]);
  EXPECT_NE(message.find("To: <alice@example.org>\r\n"), std::string::npos);
  const auto at = message.find("code is ");
  ASSERT_NE(at, std::string::npos) << message;
  const nlohmann::json check = {{"email_id", id}, {"code", message.substr(at + 8, 8)}};
  // The code works once: the same check repeated gets 401, and the mail process's output must
  // never contain the address.
  EXPECT_EQ(toMail("POST", "/v1/email/verify", check.dump(), "").status, 200);
  EXPECT_EQ(toMail("POST", "/v1/email/verify", check.dump(), "").status, 401);
  EXPECT_EQ(mail.output().find("alice@example.org"), std::string::npos) << "the address stays out of the log";
}

}  // namespace
}  // namespace halyx::test
