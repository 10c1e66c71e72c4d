// smtp_delivery_test.cpp: codes delivered through a real SMTP server (the test's sink, STARTTLS
// with a throw-away PKI): the mail store's whole path from binding to a code read out of the
// delivered message, the login from an owner-only credentials file, and refusals of an untrusted
// server and of a credentials file others may read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/crypto/encoding.h"
#include "core/crypto/random.h"
#include "core/crypto/sign.h"
#include "core/wire/email_records.h"
#include "relay_fixture.h"
#include "server/common/email_token.h"
#include "server/common/sqlite_store.h"
#include "server/mail/mail_api.h"
#include "server/mail/smtp_delivery.h"
#include "support/file_text.h"
#include "support/pki.h"
#include "support/smtp_sink.h"
#include "support/temp_dir.h"

namespace halyx::test {
namespace {

class SmtpDeliveryTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so `dir` exists before the PKI is written under its
  // path, and the PKI exists before the sink that serves its certificate is started.
  SmtpDeliveryTest() : pki(makeTestPki(dir.path() / "pki")), sink(pki) {
    credentials = dir.path() / "smtp-login";
    // The credentials file holds the user name on the first line and the password on the second,
    // which is what the AUTH PLAIN check below reads back.
    writeFileText(credentials, "codes\nsmtp secret\n");
    ::chmod(credentials.c_str(), 0600);
  }

  TempDir dir;
  TestPki pki;
  SmtpSink sink;
  std::filesystem::path credentials;
};

TEST_F(SmtpDeliveryTest, TheCodeIsReadFromTheMessageTheServerReceived) {
  SqliteStore store(":memory:");
  const Ed25519KeyPair relay = ed25519Generate();
  const Ed25519KeyPair device = ed25519Generate();
  MailPolicy policy;
  policy.relayKey = relay.publicKey;
  policy.from = "codes@mail.test";
  // The third field is the root PEM of the throw-away PKI, so the sink's STARTTLS certificate
  // verifies against it.
  MailApi api(store, policy, randomSecretBytes(32), smtpDelivery({sink.url(), credentials, pki.rootPem}));
  const std::int64_t now = 1700000000000;
  const std::string id = randomHex(16);
  const std::string address = "alice@example.org";
  // The token binds `id`, a random value and the device key until one minute after `now`, signed
  // by the relay key; `sig` is the device's signature over the binding text of `id` and the
  // address.
  const nlohmann::json bind = {
      {"token", issueEmailToken({id, randomHex(16), device.publicKey, now + 60000}, relay.secretKey)},
      {"email", address},
      {"sig", base64Encode(ed25519Sign(device.secretKey, emailBindingText(id, address)))}};
  ASSERT_EQ(api.handle({"POST", "/v1/email/bind", bind.dump(), "", now}, now).status, 200);
  const std::string idBody = nlohmann::json{{"email_id", id}}.dump();
  const TunnelAnswer sent = api.handle({"POST", "/v1/email/send", idBody, "", now}, now);
  ASSERT_EQ(sent.status, 200) << sent.body;

  const auto messages = sink.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].tls);
  EXPECT_EQ(messages[0].mailFrom, "codes@mail.test");
  EXPECT_EQ(messages[0].recipients, std::vector<std::string>{address});
  // AUTH PLAIN is an empty authorization identity, NUL, user, NUL, password: 1 + 5 + 1 + 11 = 18
  // bytes, so the explicit length keeps the leading NUL.
  EXPECT_EQ(messages[0].authPlain, std::string("\0codes\0smtp secret", 18));
  const auto at = messages[0].data.find("code is ");
  ASSERT_NE(at, std::string::npos) << messages[0].data;
  // "code is " is 8 characters, so the code starts at `at + 8` and is 8 characters long; the
  // period must then sit at `at + 16`.
  const std::string code = messages[0].data.substr(at + 8, 8);
  EXPECT_EQ(messages[0].data.substr(at + 16, 1), ".");
  const nlohmann::json check = {{"email_id", id}, {"code", code}};
  EXPECT_EQ(api.handle({"POST", "/v1/email/verify", check.dump(), "", now}, now).status, 200);
}

TEST_F(SmtpDeliveryTest, AnUntrustedServerIsRefused) {
  // An empty root list gives the sink's certificate no trust anchor, so delivery throws before any
  // message reaches the sink.
  const Delivery deliver = smtpDelivery({sink.url(), credentials, {}});
  EXPECT_THROW(deliver({"codes@mail.test", "alice@example.org", "01234567"}), std::runtime_error);
  EXPECT_TRUE(sink.messages().empty());
}

TEST_F(SmtpDeliveryTest, ACredentialsFileOthersMayReadIsRefused) {
  ::chmod(credentials.c_str(), 0640);
  // Mode 0640 lets the group read the file; `smtpDelivery` refuses it at construction, as it does
  // a file that does not exist.
  EXPECT_THROW(smtpDelivery({sink.url(), credentials, pki.rootPem}), std::runtime_error);
  EXPECT_THROW(smtpDelivery({sink.url(), dir.path() / "missing", pki.rootPem}), std::runtime_error);
}

}  // namespace
}  // namespace halyx::test
