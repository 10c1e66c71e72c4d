// mail_store_test.cpp: the mail store's API in-process on a real SQLite store: binding an address
// on the relay's token and the device's signature, sending codes (stored only as hashes, a few
// an hour) and checking them (a few wrong tries, once, for 15 minutes), and the folder delivery.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/crypto/encoding.h"
#include "core/crypto/random.h"
#include "core/crypto/sign.h"
#include "core/wire/email_records.h"
#include "relay_fixture.h"
#include "server/common/email_token.h"
#include "server/common/sqlite_store.h"
#include "server/mail/folder_delivery.h"
#include "server/mail/mail_api.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace halyx::test {
namespace {

// True only for exactly eight ASCII digits; an empty or longer string fails.
bool isEightDigits(const std::string& text) {
  return text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The value of the header `name` in a message, empty when it has none.
std::string headerOf(const std::string& message, const std::string& name) {
  // The header is looked for after a CRLF, so one on the message's first line is not found. The
  // offset of 4 skips "\r\n" and ": ", so "\r\nDate: X\r\n" gives "X"; without a closing CRLF the
  // rest of the message is returned.
  const auto start = message.find("\r\n" + name + ": ");
  if (start == std::string::npos) return {};
  const auto value = start + name.size() + 4;
  return message.substr(value, message.find("\r\n", value) - value);
}

constexpr std::int64_t kMinute = 60 * 1000;
const std::string kAddress = "alice@example.org";

// Only the relay key and the sender are set; an empty relay key makes the store refuse every bind
// with 503.
MailPolicy policyWith(const Bytes& relayKey) {
  MailPolicy policy;
  policy.relayKey = relayKey;
  policy.from = "codes@mail.test";
  return policy;
}

class MailStoreTest : public ::testing::Test {
 protected:
  // Delivery appends to sent instead of mailing, so tests read the codes from there. store and
  // sent are declared before api and already exist when it is built.
  MailStoreTest()
      : api(store, policyWith(relay.publicKey), randomSecretBytes(32),
            [this](const CodeMail& mail) { sent.push_back(mail); }) {}

  TunnelAnswer post(MailApi& target, const std::string& path, const nlohmann::json& body) {
    return target.handle({"POST", path, body.dump(), "", now}, now);
  }
  TunnelAnswer post(const std::string& path, const nlohmann::json& body) { return post(api, path, body); }

  std::string token(const std::string& emailId, const Ed25519KeyPair& dev, const Ed25519KeyPair& signer) {
    // The token names mailbox and dev's key, expires ten minutes after now, and is signed by
    // signer; any signer other than the relay forges it.
    return issueEmailToken({emailId, mailbox, dev.publicKey, now + 10 * kMinute}, signer.secretKey);
  }
  // A bind body: a token of the relay naming `emailId` and `device`, and `signer`'s signature
  // over `signedId` and the address.
  nlohmann::json bindBody(const std::string& emailId, const Ed25519KeyPair& signer, const std::string& signedId,
                          const std::string& address = kAddress) {
    // The token names emailId while the signature covers signedId, so different ids build a bind
    // whose signature does not match its token.
    const Bytes sig = ed25519Sign(signer.secretKey, emailBindingText(signedId, address));
    return {{"token", token(emailId, device, relay)}, {"email", address}, {"sig", base64Encode(sig)}};
  }
  // Binds `emailId` to kAddress and sends one code; the code delivered.
  std::string boundWithCode(const std::string& emailId) {
    EXPECT_EQ(post("/v1/email/bind", bindBody(emailId, device, emailId)).status, 200);
    const TunnelAnswer answer = post("/v1/email/send", {{"email_id", emailId}});
    EXPECT_EQ(answer.status, 200) << answer.body;
    // An empty string when nothing was delivered, so a failed send shows up as a failed check
    // instead of back() on an empty vector.
    return sent.empty() ? std::string() : sent.back().code;
  }
  TunnelAnswer verify(const std::string& emailId, const std::string& code) {
    return post("/v1/email/verify", {{"email_id", emailId}, {"code", code}});
  }

  SqliteStore store{":memory:"};
  Ed25519KeyPair relay = ed25519Generate();
  Ed25519KeyPair device = ed25519Generate();
  std::string mailbox = randomHex(16);
  std::vector<CodeMail> sent;
  MailApi api;
  std::int64_t now = 1700000000000;
};

TEST_F(MailStoreTest, AnAddressIsBoundOnlyOnTheRelaysTokenAndTheNamedDevicesSignature) {
  const std::string id = randomHex(16);
  const Ed25519KeyPair other = ed25519Generate();
  nlohmann::json forged = bindBody(id, device, id);
  forged["token"] = token(id, device, other);
  nlohmann::json expired = bindBody(id, device, id);
  // This token expires at exactly now, so a token already counts as expired at its expiry instant.
  expired["token"] = issueEmailToken({id, mailbox, device.publicKey, now}, relay.secretKey);
  nlohmann::json tampered = bindBody(id, device, id);
  tampered["token"] = "x" + tampered["token"].get<std::string>();
  struct Case {
    const char* name;
    nlohmann::json body;
    int status;
    const char* error;
  };
  // Token faults give 401 bad_token, signature faults 403 bad_signature, and addresses in upper
  // case, with a second recipient, a line break or two @ give 400 invalid_email; none of them
  // leaves a binding.
  const std::vector<Case> cases = {
      {"a token the relay did not sign", forged, 401, "bad_token"},
      {"an expired token", expired, 401, "bad_token"},
      {"a damaged token", tampered, 401, "bad_token"},
      {"no token", {{"email", kAddress}, {"sig", ""}}, 401, "bad_token"},
      {"a binding signed by another device", bindBody(id, other, id), 403, "bad_signature"},
      {"a token for another e-mail id", bindBody(randomHex(16), device, id), 403, "bad_signature"},
      {"an address in upper case", bindBody(id, device, id, "Alice@example.org"), 400, "invalid_email"},
      {"a second recipient", bindBody(id, device, id, "alice@example.org,eve@example.org"), 400, "invalid_email"},
      {"a header line", bindBody(id, device, id, "alice@example.org\r\nBcc: eve@example.org"), 400, "invalid_email"},
      {"two @", bindBody(id, device, id, "alice@home@example.org"), 400, "invalid_email"},
  };
  for (const Case& c : cases) {
    const TunnelAnswer answer = post("/v1/email/bind", c.body);
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
    EXPECT_EQ(field(answer, "error"), c.error) << c.name;
  }
  EXPECT_FALSE(store.emailBinding(id));

  const TunnelAnswer bound = post("/v1/email/bind", bindBody(id, device, id));
  ASSERT_EQ(bound.status, 200) << bound.body;
  // The answer to a good bind must not contain the address.
  EXPECT_EQ(bound.body.find("example"), std::string::npos) << "the address is never answered";
  const auto stored = store.emailBinding(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->address, kAddress);
  EXPECT_EQ(stored->mailbox, mailbox);

  // Without the relay's key the mail store cannot take anyone's word for an id.
  MailApi unkeyed(store, policyWith({}), randomSecretBytes(32), {});
  EXPECT_EQ(post(unkeyed, "/v1/email/bind", bindBody(id, device, id)).status, 503);
}

// An unknown id gets 404 and a malformed one gets 400 before any binding exists.
TEST_F(MailStoreTest, ACodeIsSentOnlyForABoundIdAndAFewTimesAnHour) {
  const std::string id = randomHex(16);
  EXPECT_EQ(post("/v1/email/send", {{"email_id", id}}).status, 404);
  EXPECT_EQ(post("/v1/email/send", {{"email_id", "ABC"}}).status, 400);
  const std::string code = boundWithCode(id);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(isEightDigits(code)) << code;
  EXPECT_EQ(sent[0].to, kAddress);
  EXPECT_EQ(sent[0].from, "codes@mail.test");
  const auto stored = store.emailCode(id);
  ASSERT_TRUE(stored);
  // The store keeps a 32-byte hash, and neither its raw bytes nor its hex form contain the code.
  EXPECT_EQ(stored->hash.size(), 32u);
  EXPECT_EQ(std::string(stored->hash.begin(), stored->hash.end()).find(code), std::string::npos);
  EXPECT_EQ(hexEncode(stored->hash).find(code), std::string::npos) << "the store holds a hash, not the code";

  // Five sends within the hour succeed; the sixth gets 429 too_many_codes and delivers nothing,
  // and moving the clock on by 60 minutes allows sends again.
  for (int i = 1; i < 5; ++i) EXPECT_EQ(post("/v1/email/send", {{"email_id", id}}).status, 200) << i;
  const TunnelAnswer limited = post("/v1/email/send", {{"email_id", id}});
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(field(limited, "error"), "too_many_codes");
  EXPECT_EQ(sent.size(), 5u);
  now += 60 * kMinute;
  EXPECT_EQ(post("/v1/email/send", {{"email_id", id}}).status, 200) << "a new hour, new codes";

  MailApi undelivered(store, policyWith(relay.publicKey), randomSecretBytes(32), {});
  // Without delivery a bound id gets 503 but an unknown id still gets 404.
  EXPECT_EQ(post(undelivered, "/v1/email/send", {{"email_id", id}}).status, 503);
  EXPECT_EQ(post(undelivered, "/v1/email/send", {{"email_id", randomHex(16)}}).status, 404);
}

TEST_F(MailStoreTest, ACodeMatchesOnceWithinItsTimeAndAFewWrongTries) {
  const std::string id = randomHex(16);
  EXPECT_EQ(verify(id, "12345678").status, 404);
  std::string code = boundWithCode(id);
  // wrong is always a valid eight-digit code different from the real one.
  const std::string wrong = code == "00000000" ? "00000001" : "00000000";
  const TunnelAnswer mismatch = verify(id, wrong);
  EXPECT_EQ(mismatch.status, 401);
  EXPECT_EQ(field(mismatch, "error"), "code_mismatch");
  EXPECT_EQ(verify(id, "abcdefgh").status, 401);
  EXPECT_EQ(verify(id, code).status, 200);
  EXPECT_EQ(verify(id, code).status, 401) << "a code works once";

  code = boundWithCode(id);
  // Five wrong tries lock the code, so even the right one then gets 429; binding and sending again
  // brings a new code with fresh tries.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(verify(id, wrong).status, 401) << i;
  const TunnelAnswer locked = verify(id, code);
  EXPECT_EQ(locked.status, 429) << "after the wrong tries even the right code is refused";
  EXPECT_EQ(field(locked, "error"), "too_many_tries");
  code = boundWithCode(id);
  EXPECT_EQ(verify(id, code).status, 200) << "a new code brings new tries";

  code = boundWithCode(id);
  // Exactly 15 minutes after sending, the code already counts as expired.
  now += 15 * kMinute;
  const TunnelAnswer late = verify(id, code);
  EXPECT_EQ(late.status, 401);
  EXPECT_EQ(field(late, "error"), "code_expired");
}

TEST_F(MailStoreTest, MalformedCallsAreRefusedWithoutACrash) {
  struct Case {
    const char* method;
    const char* path;
    std::string body;
    int status;
  };
  // Each malformed call gets its own status: GET 405, unknown path 404, non-object body 400, wrong
  // field type 400, about 3000 bytes of nested brackets 413, and 40 unclosed brackets 400.
  const std::vector<Case> cases = {
      {"GET", "/v1/email/send", "", 405},
      {"POST", "/v1/email", "{}", 404},
      {"POST", "/v1/email/verify", "[1]", 400},
      {"POST", "/v1/email/verify", R"({"email_id":5,"code":"12345678"})", 400},
      {"POST", "/v1/email/bind", "{\"token\":" + std::string(3000, '[') + "}", 413},
      {"POST", "/v1/email/bind", std::string(40, '['), 400},
  };
  for (const Case& c : cases) {
    const TunnelAnswer answer = api.handle({c.method, c.path, c.body, "", now}, now);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << " " << answer.body;
  }
}

TEST(MailFolderDelivery, EachMessageIsAWholeOwnerOnlyFileWithItsHeadersAndTheCode) {
  TempDir dir;
  const auto folder = dir.path() / "mail";
  // Each delivery must be a separate .eml file that only its owner can read or write (mode 0600).
  const Delivery deliver = folderDelivery(folder);
  deliver({"codes@mail.test", "alice@example.org", "01234567"});
  deliver({"codes@mail.test", "bob@example.org", "76543210"});
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 2u);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files[0].extension(), ".eml");
  struct stat info {};
  ASSERT_EQ(::stat(files[0].c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string first = readFileText(files[0]);
  const std::string second = readFileText(files[1]);
  // The file names need not follow delivery order, so Alice's message is picked by its content.
  const std::string& alices = first.find("alice@") != std::string::npos ? first : second;
  EXPECT_NE(alices.find("From: Halyx DM <codes@mail.test>\r\n"), std::string::npos) << alices;
  EXPECT_NE(alices.find("To: <alice@example.org>\r\n"), std::string::npos);
  const std::string date = headerOf(alices, "Date");
  EXPECT_EQ(date.size(), 31u) << date;  // "Sun, 13 Dec 2026 18:00:00 +0000"
  EXPECT_EQ(date.substr(3, 2), ", ") << date;
  EXPECT_TRUE(date.ends_with(" +0000")) << date;
  const std::string messageId = headerOf(alices, "Message-ID");
  // The id is "<", 32 characters, then "@mail.test>", and it differs for each message.
  EXPECT_EQ(messageId.size(), std::string("<@mail.test>").size() + 32) << messageId;
  EXPECT_TRUE(messageId.starts_with("<") && messageId.ends_with("@mail.test>")) << messageId;
  // Compares the addresses of the two references to take whichever file is not Alice's.
  const std::string& bobs = &alices == &first ? second : first;
  EXPECT_NE(headerOf(bobs, "Message-ID"), messageId) << "each message has its own id";
  // The code follows the blank line that ends the headers, and Bob's code never appears in Alice's
  // file.
  EXPECT_NE(alices.find("\r\n\r\nYour Halyx DM code is 01234567."), std::string::npos);
  EXPECT_EQ(alices.find("76543210"), std::string::npos);
}

}  // namespace
}  // namespace halyx::test
