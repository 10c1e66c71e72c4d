// The e-mail check and profile pictures against the real relay and mail store: a sign-up binds
// an address and the step ends with the code a real SMTP server received, a PIN check on another
// computer sends a code to that inbox and accepts it, and a picture travels to another account
// and goes again.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/account/onboarding.h"
#include "core/core.h"
#include "core/relay/relay_registration.h"
#include "support/local_stack.h"
#include "support/people.h"
#include "support/pki.h"
#include "support/smtp_sink.h"
#include "support/temp_dir.h"
#include "support/thrown.h"

namespace halyx::test {
namespace {

// The 8-digit code a code message carries: the digits after "code is " that end in a full stop.
std::string codeIn(const std::string& message) {
  constexpr std::string_view kLead = "code is ";
  for (std::size_t at = message.find(kLead); at != std::string::npos; at = message.find(kLead, at + 1)) {
    const std::string code = message.substr(at + kLead.size(), 9);
    const bool digits = code.size() == 9 && std::all_of(code.begin(), code.begin() + 8, [](char c) { return c >= '0' && c <= '9'; });
    if (digits && code[8] == '.') return code.substr(0, 8);
  }
  return "";
}

// The 8-digit code of the newest message the mail store wrote, and how many it wrote.
std::string newestCode(const LocalStack& stack, std::size_t* written = nullptr) {
  std::vector<std::filesystem::path> messages;
  for (const auto& entry : std::filesystem::directory_iterator(stack.mailCodes())) {
    if (entry.path().extension() == ".eml") messages.push_back(entry.path());
  }
  if (written != nullptr) *written = messages.size();
  if (messages.empty()) return "";
  const auto newest = std::max_element(messages.begin(), messages.end(), [](const auto& a, const auto& b) {
    return std::filesystem::last_write_time(a) < std::filesystem::last_write_time(b) ||
           (std::filesystem::last_write_time(a) == std::filesystem::last_write_time(b) && a < b);
  });
  std::stringstream text;
  text << std::ifstream(*newest).rdbuf();
  return codeIn(text.str());
}

// A code that is not `code`: its last digit moved on by one.
std::string otherCode(std::string code) {
  code.back() = static_cast<char>('0' + (code.back() - '0' + 1) % 10);
  return code;
}

TEST(EmailEndToEnd, ASignUpBindsTheAddressAndTheCodeMailedBySmtpEndsTheStep) {
  TempDir dir;
  const TestPki smtpPki = makeTestPki(dir.path() / "smtp-pki");
  SmtpSink inbox(smtpPki);
  LocalStack stack({"--signup-bits", "6"}, false, {inbox.url(), smtpPki.rootPem});
  auto mia = stack.newCore("mia");
  SignUpRequest request{"mia", pinFor("mia"), " Mia@Example.ORG ", false};
  EXPECT_EQ(createAccountJob(*mia, request), "A code was sent. The relay does not have the address.");
  EXPECT_TRUE(request.email.empty()) << "the job's copy of the address is wiped";
  const Identity& identity = mia->state().identity;
  ASSERT_EQ(identity.emailId.size(), 32u);
  EXPECT_TRUE(identity.emailBound);
  EXPECT_FALSE(identity.emailVerified);

  const auto sent = inbox.messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].tls) << "the message travels only after STARTTLS";
  EXPECT_EQ(sent[0].recipients, std::vector<std::string>{"mia@example.org"}) << "sent to the normalised address";
  EXPECT_NE(sent[0].data.find("To: <mia@example.org>"), std::string::npos);
  const std::string code = codeIn(sent[0].data);
  ASSERT_EQ(code.size(), 8u);

  // A code takes a few wrong tries; then it is spent, and only a new one ends the step.
  for (int attempt = 0; attempt < 5; ++attempt) {
    EXPECT_EQ(thrownMessage([&] { mia->verifyEmailCode(identity.emailId, otherCode(code)); }),
              "That code does not match.");
  }
  EXPECT_EQ(thrownMessage([&] { mia->verifyEmailCode(identity.emailId, code); }),
            "Too many tries. Wait and try again.");
  EXPECT_FALSE(identity.emailVerified);
  mia->sendEmailCode(identity.emailId);
  const auto resent = inbox.messages();
  ASSERT_EQ(resent.size(), 2u);
  EXPECT_EQ(mia->verifyEmailCode(identity.emailId, codeIn(resent[1].data)),
            "The email code matches. The halyx key still stays on the PC that created the account.");
  EXPECT_TRUE(identity.emailVerified);

  // Every publication names the id to the relay again, which still ties it to this account.
  registerOnRelay(*mia, RelayKind::Duz);
  for (const Alert& alert : mia->state().alerts) EXPECT_EQ(alert.text.find("email id"), std::string::npos) << alert.text;
  EXPECT_EQ(identity.emailId.size(), 32u);
  EXPECT_TRUE(identity.emailVerified);
}

TEST(EmailEndToEnd, APinCheckElsewhereSendsACodeToTheInboxAndAcceptsIt) {
  LocalStack stack;
  auto mia = stack.newCore("mia");
  SignUpRequest request{"mia", pinFor("mia"), "mia@example.org", false};
  createAccountJob(*mia, request);
  const std::string emailId = mia->state().identity.emailId;
  std::size_t before = 0;
  newestCode(stack, &before);

  auto elsewhere = stack.newCore("elsewhere");
  const PinCheckResult result = elsewhere->checkPinOnRelay("mia", pinFor("mia"));
  EXPECT_EQ(result.emailId, emailId);
  EXPECT_EQ(result.text,
            "The PIN matches @mia on the relay. A code was sent to the email for this username. The code does not "
            "open old messages.");
  std::size_t after = 0;
  const std::string code = newestCode(stack, &after);
  EXPECT_EQ(after, before + 1);
  EXPECT_EQ(elsewhere->verifyEmailCode(result.emailId, code),
            "The email code matches. The halyx key still stays on the PC that created the account.");
  EXPECT_FALSE(elsewhere->halyxFileExists()) << "the check keeps nothing on that computer";

  // An account without an address gets no code.
  auto zed = signedUp(stack, "zed");
  const PinCheckResult plain = elsewhere->checkPinOnRelay("zed", pinFor("zed"));
  EXPECT_EQ(plain.emailId, "");
  EXPECT_TRUE(plain.text.ends_with("so this PC cannot open old messages."));
}

TEST(EmailEndToEnd, APictureReachesOtherAccountsAndIsRemovedAgain) {
  LocalStack stack;
  auto mia = signedUp(stack, "mia");
  auto zed = signedUp(stack, "zed");
  // The relay hands out only the pictures of accounts around the caller: here the ones its
  // published allow list names, which it publishes while its requests are closed.
  makeFriends(*mia, *zed);
  zed->setRequestsOpen(false);
  Bytes picture(4096);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 7);
  mia->setProfilePicture(picture);

  zed->fetchAvatarsAt(0);
  ASSERT_TRUE(zed->avatars().contains("mia"));
  EXPECT_EQ(zed->avatars().at("mia"), picture);
  EXPECT_FALSE(zed->avatars().contains("zed"));

  mia->removeProfilePicture();
  zed->fetchAvatarsAt(60'000);
  EXPECT_FALSE(zed->avatars().contains("mia"));

  // A picture set before the account reached the relay goes up with the registration.
  auto ada = stack.newCore("ada");
  ada->createAccount("ada", "", pinFor("ada"), false);
  ada->setProfilePicture(picture);
  makeFriends(*ada, *zed);
  zed->syncRequests(RelayKind::Duz);
  zed->fetchAvatarsAt(120'000);
  ASSERT_TRUE(zed->avatars().contains("ada"));
  EXPECT_EQ(zed->avatars().at("ada"), picture);
}

}  // namespace
}  // namespace halyx::test
