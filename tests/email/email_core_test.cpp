// The Core's e-mail check and profile pictures against a scripted relay and a scripted mail
// store: what each local check refuses before any call, what goes on the wire, how every status
// of the two services is told, and what the account keeps.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/core.h"
#include "core/crypto/encoding.h"
#include "core/crypto/sign.h"
#include "core/email/email_address.h"
#include "core/email/email_check.h"
#include "core/email/profile_picture.h"
#include "core/wire/email_records.h"
#include "support/client_core.h"
#include "support/sample_account.h"
#include "support/scripted_relay.h"
#include "support/socks_proxy.h"
#include "support/temp_dir.h"
#include "support/thrown.h"

namespace halyx::test {
namespace {

using nlohmann::json;

const std::string kEmailId = std::string(32, 'e');

// A buffer of exactly kProfilePictureBytes copies of `fill`, so the tests can tell which picture
// was kept by its fill byte; a 4095-byte buffer is the one the tests treat as too short.
Bytes picture(std::uint8_t fill) { return Bytes(kProfilePictureBytes, fill); }

// A response with no transport error, so classifiers read only status and body; the default body
// "{}" is a JSON object with no "error" member, which gives the bare "HTTP n" texts.
HttpResponse answer(int status, const std::string& body = "{}") {
  HttpResponse response;
  response.status = status;
  response.body = body;
  return response;
}

// Leaves status at its default and sets only the error text; the cases show such a response is
// told by that text ("Email store: could not reach the proxy") and counts as Failed even when the
// text reads "email_taken".
HttpResponse failedTransport(const std::string& error) {
  HttpResponse response;
  response.error = error;
  return response;
}

// Blanks, tabs, CR and LF around the address are stripped and letters lowered, but an inner space
// is kept ("mia @x.org" stays as typed), and all-blank input becomes the empty string.
TEST(EmailAddress, IsStoredWithoutSurroundingBlanksAndInLowerCase) {
  struct Case {
    std::string typed, normal;
  };
  for (const Case& c : {Case{"  Mia@Example.ORG \r\n", "mia@example.org"}, Case{"\tA@B.cd", "a@b.cd"},
                        Case{"mia @x.org", "mia @x.org"}, Case{" \t\r\n", ""}}) {
    EXPECT_EQ(normalizeEmail(c.typed), c.normal) << c.typed;
  }
}

TEST(EmailAddress, HasOneAtAndADottedDomain) {
  struct Case {
    std::string address;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"mia@example.org", true}, {"a@b.cd", true},         {"a@bc.d", true},           {"@example.org", false},
      {"a@@example.org", false}, {"a@b@example.org", false}, {"a:b@example.org", false}, {"mia@exampleorg", false},
      {"mia@.example.org", false}, {"mia@example.org.", false}, {"mi a@example.org", false}, {"a@b.c", false},
      {"ab@c.", false},          {std::string(250, 'a') + "@b.cd", false}};
  for (const auto& [address, valid] : cases) EXPECT_EQ(isValidEmail(address), valid) << address;
}

// Each response is told twice, once for sending a code and once for checking one. 404 has its own
// text only when sending, 401 code_mismatch only when checking, and 429 differs between the two.
// Anything else falls back to "Email store: <error> (HTTP n)", or "HTTP n" when the body has no
// error.
TEST(MailStoreAnswers, AreToldByStatus) {
  struct Case {
    HttpResponse response;
    std::string send, verify;
  };
  const std::vector<Case> cases = {
      {answer(404, R"({"error":"not_found"})"), "That email id is not in the mail store yet.",
       "Email store: not_found (HTTP 404)"},
      {answer(503), "The mail store has the address, but sending is not configured yet.", "Email store: HTTP 503"},
      {answer(429), "Too many codes. Wait and try again.", "Too many tries. Wait and try again."},
      {answer(401, R"({"error":"code_mismatch"})"), "Email store: code_mismatch (HTTP 401)",
       "That code does not match."},
      {answer(500), "Email store: HTTP 500", "Email store: HTTP 500"},
      {failedTransport("could not reach the proxy"), "Email store: could not reach the proxy",
       "Email store: could not reach the proxy"}};
  // The status is streamed so a failing row can be found; the transport-failure row streams the
  // default status.
  for (const Case& c : cases) {
    EXPECT_EQ(sendCodeFailureText(c.response), c.send) << c.response.status;
    EXPECT_EQ(verifyCodeFailureText(c.response), c.verify) << c.response.status;
  }
}

// Only 409 with error "email_taken" counts as Taken. Any other 409 is Refused. A 403 with the same
// error, or a transport failure, is Failed, so the answer is judged by status and body together,
// never by the error text alone.
TEST(RelayEmailIdAnswers, AreTakenOnlyForEmailTakenConflicts) {
  struct Case {
    HttpResponse response;
    EmailIdAnswer expected;
  };
  const std::vector<Case> cases = {
      {answer(200, R"({"token":"t"})"), EmailIdAnswer::Accepted},
      {answer(409, R"({"error":"email_taken"})"), EmailIdAnswer::Taken},
      {answer(409, R"({"error":"other"})"), EmailIdAnswer::Refused},
      {answer(409), EmailIdAnswer::Refused},
      {answer(403, R"({"error":"email_taken"})"), EmailIdAnswer::Failed},
      {failedTransport("email_taken"), EmailIdAnswer::Failed}};
  for (const Case& c : cases) EXPECT_EQ(classifyEmailIdAnswer(c.response), c.expected) << c.response.body;
}

// The avatars object mixes two good entries with a short picture, a name with a space and
// capitals, a number value and text that is not base64. Only "mia" and "zed" survive, so bad
// members are skipped one by one rather than ending the read.
TEST(ProfilePictureAnswers, KeepOnlyValidNamesWithWholePictures) {
  const std::string whole = base64Encode(picture(7));
  const json body = {{"avatars",
                      {{"mia", whole},
                       {"short", base64Encode(Bytes(4095, 1))},
                       {"Bad Name", whole},
                       {"num", 12},
                       {"broken", "@@@@"},
                       {"zed", whole}}}};
  const auto pictures = readProfilePictures(body.dump());
  ASSERT_TRUE(pictures);
  EXPECT_EQ(pictures->size(), 2u);
  EXPECT_EQ(pictures->at("mia"), picture(7));
  EXPECT_TRUE(pictures->contains("zed")) << "a bad member before it does not stop the walk";

  for (const std::string text : {R"({})", R"({"avatars":[]})", R"({"avatars":"x"})", R"([1])"}) {
    EXPECT_FALSE(readProfilePictures(text)) << text;
  }
  EXPECT_THROW(readProfilePictures("not json"), json::parse_error);
}

// A Core on an open account whose relay and mail store answer each "METHOD path" as the test
// sets it; anything else is answered 200 "{}".
class EmailCore : public ::testing::Test {
 protected:
  // Members are built in declaration order (dir, pki, socks, relay, mail, core), not in this
  // list's order, so dir and socks exist before pki and core use them. Relay and mail store sit on
  // separate loopback addresses behind the same SOCKS proxy and root.
  EmailCore()
      : pki(makeTestPki(dir.path() / "pki")),
        relay(pki, "127.0.0.2"),
        mail(pki, "127.0.0.3"),
        core(clientConfig(dir.path() / "profile", {relay.url(), relay.signingKey(), pki.rootPem, socks.address()},
                          {mail.url(), mail.signingKey(), pki.rootPem, socks.address()})) {
    // The account is opened before the scripts are set; from then on the calls are answered from
    // the two per-test maps.
    openAccount(core, newAccount("mia"));
    relay.script(loginThen([this](const TunnelCall& call) { return scripted(relayAnswers, call); }));
    mail.script([this](const TunnelCall& call) { return scripted(mailAnswers, call); });
    // The relay's default answer to the email record carries a token, so bindEmail can go on to
    // the mail store; tests that need a refusal overwrite this entry.
    relayAnswers["POST /v1/email"] = {{200, R"({"token":"relay-token"})"}};
  }

  // Answers are keyed "METHOD path", e.g. "POST /v1/email/verify", and taken from the front of the
  // list. For {401, 200} the calls get 401, then 200, then 200 again for every later call.
  static TunnelAnswer scripted(std::map<std::string, std::vector<TunnelAnswer>>& answers, const TunnelCall& call) {
    auto found = answers.find(call.method + " " + call.path);
    if (found == answers.end() || found->second.empty()) return {200, "{}"};
    // The last answer repeats once the earlier ones were given.
    const TunnelAnswer given = found->second.front();
    // The front entry is erased only while more than one remains, so a one-entry list answers
    // every call the same way.
    if (found->second.size() > 1) found->second.erase(found->second.begin());
    return given;
  }

  std::vector<TunnelCall> callsTo(const std::vector<TunnelCall>& calls, const std::string& path) const {
    std::vector<TunnelCall> matching;
    for (const TunnelCall& call : calls) {
      if (call.path == path) matching.push_back(call);
    }
    return matching;
  }

  // A reference into the core's state, so it shows the values after every later call.
  const Identity& identity() const { return core.state().identity; }

  TempDir dir;
  TestPki pki;
  SocksProxy socks;
  ScriptedTunnelRelay relay;
  ScriptedTunnelRelay mail;
  Core core;
  std::map<std::string, std::vector<TunnelAnswer>> relayAnswers;
  std::map<std::string, std::vector<TunnelAnswer>> mailAnswers;
};

// The mail store gets the normalised address, a signature over id and address, and the relay's
// token. The relay gets only id, user, device and a signature over mailbox, user and id, both
// checked against dskPub.
TEST_F(EmailCore, BindsTheNormalisedAddressWithASignatureTheMailStoreCanCheck) {
  const Core::EmailBindResult result = core.bindEmail("  Mia@Example.ORG \r\n");
  EXPECT_EQ(result.text, "A code was sent. The relay does not have the address.");
  EXPECT_EQ(result.emailId, identity().emailId);
  EXPECT_EQ(identity().emailId.size(), 32u);
  EXPECT_TRUE(identity().emailBound);
  EXPECT_FALSE(identity().emailVerified);

  const auto records = callsTo(relay.calls(), "/v1/email");
  ASSERT_EQ(records.size(), 1u) << "the registration names the id once, and that earns the token";
  const json record = json::parse(records.back().body);
  EXPECT_EQ(record.at("email_id"), identity().emailId);
  EXPECT_EQ(record.at("user"), "mia");
  EXPECT_EQ(record.at("device"), identity().deviceId);
  EXPECT_TRUE(ed25519Verify(identity().dskPub, emailRecordText(identity().mailbox, "mia", identity().emailId),
                            base64Decode(record.at("sig").get<std::string>())));
  EXPECT_TRUE(records.back().token.empty()) << "the e-mail record goes without a bearer token";

  const auto binds = callsTo(mail.calls(), "/v1/email/bind");
  ASSERT_EQ(binds.size(), 1u);
  const json bind = json::parse(binds.front().body);
  EXPECT_EQ(bind.at("email"), "mia@example.org");
  EXPECT_EQ(bind.at("token"), "relay-token");
  EXPECT_TRUE(ed25519Verify(identity().dskPub, emailBindingText(identity().emailId, "mia@example.org"),
                            base64Decode(bind.at("sig").get<std::string>())));
  const auto sends = callsTo(mail.calls(), "/v1/email/send");
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(json::parse(sends.front().body), json({{"email_id", identity().emailId}}));
  // Every relay body is searched for the domain, whatever the path.
  for (const TunnelCall& call : relay.calls()) {
    EXPECT_EQ(call.body.find("example.org"), std::string::npos) << "the relay never sees the address";
  }
}

// A bad address, a board account, a code that is not 8 characters long, a malformed id and a
// wrong-sized picture each throw before either service is called, and no email id is stored.
TEST_F(EmailCore, RefusesBadInputBeforeAnyCall) {
  struct Case {
    std::string address;
    bool board;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a@@example.org", false, "Enter an email address"},
      {"a:b@example.org", false, "Enter an email address"},
      {"mia@example.org", true, "This account uses a board, so it does not use an email code"}};
  for (const Case& c : cases) {
    // Set on every pass so the board flag of one case does not carry into the next; a non-empty
    // verifierEd marks a board account.
    core.state().identity.verifierEd = c.board ? Bytes(32, 1) : Bytes{};
    EXPECT_EQ(thrownMessage([&] { core.bindEmail(c.address); }), c.error) << c.address;
  }
  EXPECT_EQ(thrownMessage([&] { core.verifyEmailCode(kEmailId, "1234567"); }), "Enter the 8 digit code");
  EXPECT_EQ(thrownMessage([&] { core.verifyEmailCode(kEmailId, "123456789"); }), "Enter the 8 digit code");
  EXPECT_EQ(thrownMessage([&] { core.verifyEmailCode("E" + kEmailId.substr(1), "12345678"); }), "email id is invalid");
  EXPECT_EQ(thrownMessage([&] { core.sendEmailCode("short"); }), "email id is invalid");
  EXPECT_EQ(thrownMessage([&] { core.setProfilePicture(Bytes(4095, 1)); }), "That picture could not be used.");
  EXPECT_TRUE(relay.calls().empty());
  EXPECT_TRUE(mail.calls().empty());
  EXPECT_TRUE(identity().emailId.empty());

  core.logout();
  for (const auto& action : std::vector<std::function<void()>>{[&] { core.bindEmail("mia@example.org"); },
                                                               [&] { core.resetEmailBinding(); },
                                                               [&] { core.setProfilePicture(picture(1)); },
                                                               [&] { core.removeProfilePicture(); }}) {
    EXPECT_EQ(thrownMessage(action), "halyx is locked");
  }
}

// Every email record is answered 409 email_taken: three different ids are asked, then binding
// fails with one alert and no mail-store call. The id drawn after the third refusal is the one
// left stored.
TEST_F(EmailCore, AnIdTheRelayKeepsCallingTakenIsReplacedThreeTimesThenGivenUp) {
  relayAnswers["POST /v1/email"] = {{409, R"({"error":"email_taken"})"}};
  EXPECT_EQ(thrownMessage([&] { core.bindEmail("mia@example.org"); }), "The relay did not accept the email id");
  std::vector<std::string> asked;
  for (const TunnelCall& call : callsTo(relay.calls(), "/v1/email")) asked.push_back(json::parse(call.body).at("email_id").get<std::string>());
  ASSERT_EQ(asked.size(), 3u) << "the stored id and two new ones";
  for (std::size_t i = 1; i < asked.size(); ++i) EXPECT_NE(asked[i], asked[i - 1]) << "a new id for every try";
  EXPECT_NE(identity().emailId, asked.back()) << "the id drawn after the last refusal stays stored";
  EXPECT_EQ(identity().emailId.size(), 32u);
  int alerts = 0;
  // Each match adds the bool as 1, so repeated alerts would be counted.
  for (const Alert& alert : core.state().alerts) alerts += alert.text == "Skyhold email id was already taken";
  EXPECT_EQ(alerts, 1);
  EXPECT_TRUE(mail.calls().empty());
}

// registerEmailId returns "" and keeps the id in every case. A non-taken 409 and a 200 without a
// token add no alert, while the 500 adds one "warn" alert naming its error and status.
TEST_F(EmailCore, OtherRelayRefusalsWarnOnlyWhenTheyAreNotConflicts) {
  struct Case {
    TunnelAnswer relayAnswer;
    std::string alert;
  };
  const std::vector<Case> cases = {{{409, R"({"error":"conflict"})"}, ""},
                                   {{500, R"({"error":"internal_error"})"}, "Skyhold email id: internal_error (HTTP 500)"},
                                   {{200, R"({"no_token":1})"}, ""}};
  for (const Case& c : cases) {
    // Alerts and the id are reset so each case starts from the same state.
    core.state().alerts.clear();
    core.state().identity.emailId = kEmailId;
    relayAnswers["POST /v1/email"] = {c.relayAnswer};
    EXPECT_EQ(core.registerEmailId(RelayKind::Duz), "") << c.relayAnswer.body;
    EXPECT_EQ(identity().emailId, kEmailId);
    if (c.alert.empty()) {
      EXPECT_TRUE(core.state().alerts.empty()) << c.relayAnswer.body;
    } else {
      ASSERT_EQ(core.state().alerts.size(), 1u);
      EXPECT_EQ(core.state().alerts.front().level, "warn");
      EXPECT_EQ(core.state().alerts.front().text, c.alert);
    }
  }
  // With no stored id, registerEmailId makes no relay call at all.
  core.state().identity.emailId.clear();
  const std::size_t before = relay.calls().size();
  EXPECT_EQ(core.registerEmailId(RelayKind::Duz), "");
  EXPECT_EQ(relay.calls().size(), before) << "no id, nothing to name";
}

// The first check gets 401 from the queue, every later one 200. A matching code for another id
// succeeds but marks nothing; only the account's own id sets emailVerified. "abcdefgh" passes the
// local check, so it counts characters, not digits.
TEST_F(EmailCore, ACodeIsCheckedAtTheMailStoreAndOnlyTheOwnIdIsMarked) {
  core.state().identity.emailId = kEmailId;
  core.state().identity.emailBound = true;
  mailAnswers["POST /v1/email/verify"] = {{401, R"({"error":"code_mismatch"})"}, {200, "{}"}};
  EXPECT_EQ(thrownMessage([&] { core.verifyEmailCode(kEmailId, "12345678"); }), "That code does not match.");
  EXPECT_FALSE(identity().emailVerified);
  const std::string other(32, 'a');
  EXPECT_EQ(core.verifyEmailCode(other, "abcdefgh"),
            "The email code matches. The halyx key still stays on the PC that created the account.");
  EXPECT_FALSE(identity().emailVerified) << "another account's id";
  EXPECT_EQ(json::parse(mail.calls().back().body), json({{"code", "abcdefgh"}, {"email_id", other}}));
  core.verifyEmailCode(kEmailId, "87654321");
  EXPECT_TRUE(identity().emailVerified);

  // Resetting keeps the id but clears both the bound and the verified flags.
  core.resetEmailBinding();
  EXPECT_EQ(identity().emailId, kEmailId);
  EXPECT_FALSE(identity().emailBound);
  EXPECT_FALSE(identity().emailVerified);
}

// A locked core still checks and sends codes, and stays locked afterwards.
TEST_F(EmailCore, ACodeCheckedOnAComputerWithoutTheAccountKeepsNothing) {
  core.logout();
  EXPECT_EQ(core.verifyEmailCode(kEmailId, "12345678"),
            "The email code matches. The halyx key still stays on the PC that created the account.");
  core.sendEmailCode(kEmailId);
  EXPECT_FALSE(core.isUnlocked());
  EXPECT_EQ(callsTo(mail.calls(), "/v1/email/send").size(), 1u);
}

// markRegistered comes first so that setting the picture goes to the relay. The relay's read has
// picture 2 for "mia", but the account's own picture 1 wins, while "zed" is taken as read.
TEST_F(EmailCore, TheOwnPictureWinsOverTheRelaysCopyAndAFailedReadKeepsWhatWasKnown) {
  core.markRegistered(RelayKind::Duz);
  core.setProfilePicture(picture(1));
  const auto puts = callsTo(relay.calls(), "/v1/profile");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(json::parse(puts.front().body), json({{"image", base64Encode(picture(1))}}));

  relayAnswers["GET /v1/profiles"] = {
      {200, json{{"avatars", {{"mia", base64Encode(picture(2))}, {"zed", base64Encode(picture(3))}}}}.dump()},
      {500, "{}"}};
  core.fetchAvatarsAt(0);
  EXPECT_EQ(core.avatars().at("mia"), picture(1));
  EXPECT_EQ(core.avatars().at("zed"), picture(3));
  // The read at 0 allows the next one only at 20 000, so 19 999 makes no call and 20 000 does;
  // that second read gets 500 and the map stays as it was.
  core.fetchAvatarsAt(19'999);
  EXPECT_EQ(callsTo(relay.calls(), "/v1/profiles").size(), 1u) << "read again only after 20 seconds";
  core.fetchAvatarsAt(20'000);
  EXPECT_EQ(callsTo(relay.calls(), "/v1/profiles").size(), 2u);
  EXPECT_EQ(core.avatars().size(), 2u) << "a failed read keeps the pictures";

  // Removal clears the account's own picture, drops "mia" from the map and sends DELETE to the
  // same path as the PUT.
  core.removeProfilePicture();
  EXPECT_TRUE(core.state().avatar.empty());
  EXPECT_FALSE(core.avatars().contains("mia"));
  ASSERT_EQ(callsTo(relay.calls(), "/v1/profile").size(), 2u);
  EXPECT_EQ(relay.calls().back().method, "DELETE");

  // The relay's refusal is thrown with its error and status, yet the new picture is already in the
  // account state.
  relayAnswers["PUT /v1/profile"] = {{403, R"({"error":"forbidden"})"}};
  EXPECT_EQ(thrownMessage([&] { core.setProfilePicture(picture(4)); }), "Profile picture: forbidden (HTTP 403)");
  EXPECT_EQ(core.state().avatar, picture(4)) << "kept here even when the relay refused it";
}

// Without markRegistered, removal only clears the local picture and makes no relay call.
TEST_F(EmailCore, RemovingThePictureBeforeTheRelayKnowsTheAccountOnlyClearsItHere) {
  core.state().avatar = picture(5);
  core.removeProfilePicture();
  EXPECT_TRUE(core.state().avatar.empty());
  EXPECT_TRUE(relay.calls().empty());
}

}  // namespace
}  // namespace halyx::test
