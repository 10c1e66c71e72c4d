// Signing up, unlocking, changing the PIN and starting over, with a real halyx file and the real
// Argon2id cost (about half a second per PIN stretch, so each test stretches as few PINs as it can).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/account/account_setup.h"
#include "core/account/onboarding.h"
#include "core/account/pin_check.h"
#include "core/core.h"
#include "core/crypto/dh.h"
#include "core/crypto/encoding.h"
#include "core/crypto/random.h"
#include "core/crypto/sign.h"
#include "core/wire/device_list.h"
#include "support/file_modes.h"
#include "support/sample_account.h"
#include "support/temp_dir.h"
#include "support/thrown.h"

namespace halyx {
namespace {

using nlohmann::json;

// Relays switched on at addresses where nothing listens: any relay call would fail with a
// transport error, so a test that gets an input error proves the input was checked first.
AppConfig configIn(const std::filesystem::path& dataDir, bool relays = false) {
  AppConfig config;
  config.dataDir = dataDir;
  // Local is switched off in every config built here, so the only relay a Core could call is Duz,
  // and only when relays is true.
  config.relay(RelayKind::Local).enabled = false;
  config.relay(RelayKind::Duz).enabled = relays;
  config.relay(RelayKind::Duz).url = "https://127.0.0.2:1";
  return config;
}

// Copies the PIN text byte for byte, so each SecretBytes holds the UTF-8 bytes of the string, not
// its characters.
SecretBytes pinOf(const std::string& text) { return SecretBytes(text.begin(), text.end()); }

// Builds a verifier record from a fresh Ed25519 public key, a fresh X25519 public key and three
// random hex ids; sign-up takes id1 as the mailbox and ed as verifierEd, as the board test below
// checks.
VerifierRecord sampleBoard() {
  return VerifierRecord{ed25519Generate().publicKey, x25519Generate().publicKey, randomHex(16), randomHex(16),
                        randomHex(16), "0123456789ABCDEF"};
}

TEST(AccountInput, RefusesBadUsernamesAndShortPins) {
  struct Case {
    std::string username;
    std::string pin;
    std::string error;
  };
  // Each case pairs an input with the exact message expected, and an empty error means the call
  // must not throw; the second case shows that eight bytes meet the PIN minimum even when they
  // form only four characters.
  const std::vector<Case> cases = {
      {"alice", "12345678", ""},
      {"a_9", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", ""},  // four characters, eight bytes
      {"alice", "1234567", "PIN must be at least 8 characters"},
      {"alice", "", "PIN must be at least 8 characters"},
      {"al", "12345678", "name must be 3-24 chars: a-z, 0-9, _"},
      {std::string(25, 'a'), "12345678", "name must be 3-24 chars: a-z, 0-9, _"},
      {"Alice", "12345678", "name must be 3-24 chars: a-z, 0-9, _"},
      {"al ice", "12345678", "name must be 3-24 chars: a-z, 0-9, _"},
      {"al-ice", "1234567", "name must be 3-24 chars: a-z, 0-9, _"},  // the name is checked first
  };
  for (const auto& c : cases) {
    // The username and PIN are printed after a failure so the failing case can be told apart from
    // the others.
    EXPECT_EQ(test::thrownMessage([&] { checkNewAccountInput(c.username, pinOf(c.pin)); }), c.error) << c.username << "/" << c.pin;
  }
}

TEST(AccountInput, DeviceNameIsCutWholeCharactersOrDefaults) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  // The cut keeps at most 64 bytes and never splits a character: 62 x plus the three-byte
  // character is 65 bytes, so the character is dropped and 62 remain; 61 x plus it is exactly 64,
  // so only the trailing y is dropped.
  const std::vector<Case> cases = {
      {"", "Linux PC"},
      {"Desk", "Desk"},
      {std::string(64, 'x'), std::string(64, 'x')},
      {std::string(70, 'x'), std::string(64, 'x')},
      {std::string(62, 'x') + euro, std::string(62, 'x')},
      {std::string(61, 'x') + euro + "y", std::string(61, 'x') + euro},
  };
  for (const auto& c : cases) EXPECT_EQ(deviceNameFor(c.name), c.expected) << c.name;
}

// Bad input is refused before any relay is asked (the relay here would fail with its own text).
TEST(AccountInput, SignUpChecksInputBeforeTheRelay) {
  test::TempDir dir;
  Core core(configIn(dir.path(), true));
  EXPECT_EQ(test::thrownMessage([&] { core.createAccount("no", "", pinOf("12345678"), false); }),
            "name must be 3-24 chars: a-z, 0-9, _");
  EXPECT_EQ(test::thrownMessage([&] { core.createAccount("alice", "", pinOf("1234567"), false); }),
            "PIN must be at least 8 characters");
  // A refused sign-up leaves no halyx file behind, so a later sign-up in this profile is still
  // possible.
  EXPECT_FALSE(core.halyxFileExists());
}

TEST(AccountSetup, SignUpWritesAnAccountThatUnlocksOnlyWithItsPin) {
  test::TempDir dir;
  Core core(configIn(dir.path()));
  core.createAccount("alice", "", pinOf("correct horse"), false);
  ASSERT_TRUE(core.isUnlocked());
  const Identity& created = core.state().identity;
  EXPECT_EQ(created.handle, "alice");
  EXPECT_EQ(created.deviceName, "Linux PC");
  EXPECT_FALSE(created.pinSalt.empty());
  // The salt is kept as base64 text and decodes to 16 random bytes.
  EXPECT_EQ(base64Decode(created.pinSalt).size(), 16u);
  EXPECT_EQ(created.pinCheck.size(), 44u);  // base64 of 32 bytes
  // Sign-up makes exactly one spks entry, and its id starts at 1.
  ASSERT_EQ(created.spks.size(), 1u);
  EXPECT_EQ(created.spks.front().id, 1u);
  // The device list is parsed back from the stored myList; it must name the new user and mailbox
  // at version 1, with this device as its only entry.
  const auto list = readDeviceList(created.myList);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->user, "alice");
  EXPECT_EQ(list->mailbox, created.mailbox);
  EXPECT_EQ(list->version, 1u);
  ASSERT_EQ(list->devices.size(), 1u);
  EXPECT_EQ(list->devices.front().id, created.deviceId);
  EXPECT_EQ(list->devices.front().name, "Linux PC");
  // No relay is configured here, so no relay holds a PIN check.
  EXPECT_EQ(core.state().alerts.front().text, "Account @alice created. The halyx key stays on this PC.");
  // Terms are accepted before logout so the later unlock can show that tos is stored in the file
  // and comes back as 1.
  core.acceptTerms();
  // Copies are taken because created refers into the state, which logout clears; the handle reads
  // empty right after logout.
  const std::string mailbox = created.mailbox;
  const std::string pinSalt = created.pinSalt;

  core.logout();
  EXPECT_FALSE(core.isUnlocked());
  // The locked profile still holds a file, so a second sign-up is refused even with another name.
  EXPECT_EQ(test::thrownMessage([&] { core.createAccount("bob", "", pinOf("12345678"), false); }),
            "an account already exists in this profile");
  EXPECT_EQ(test::thrownMessage([&] { core.unlock(pinOf("wrong horse"), "alice"); }), "wrong PIN");
  EXPECT_FALSE(core.isUnlocked());
  EXPECT_TRUE(core.state().identity.handle.empty());

  core.unlock(pinOf("correct horse"), "alice");
  ASSERT_TRUE(core.isUnlocked());
  EXPECT_EQ(core.state().identity.mailbox, mailbox);
  EXPECT_EQ(core.state().identity.pinSalt, pinSalt);  // the check made at sign-up is kept
  EXPECT_EQ(core.state().tos, 1);
}

// A folder that can be written but not opened: the rename succeeds, the sync of the folder fails.
TEST(AccountSetup, SignUpKeepsTheAccountWhenOnlyTheFolderSyncFails) {
  test::TempDir dir;
  Core core(configIn(dir.path()));
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_write | std::filesystem::perms::owner_exec);
  test::withFileModesEnforced([&] { core.createAccount("alice", "", pinOf("correct horse"), false); });
  // Full owner rights are given back at once so the later unlock can read the folder and the
  // TempDir can remove it.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  EXPECT_TRUE(core.isUnlocked());
  EXPECT_EQ(core.state().identity.handle, "alice");
  // At least two alerts are expected, with the disk warning first, ahead of the others.
  ASSERT_GE(core.state().alerts.size(), 2u);
  EXPECT_EQ(core.state().alerts.front().level, "warn");
  EXPECT_EQ(core.state().alerts.front().text,
            "The halyx file was saved, but the system did not confirm that it is on the disk.");
  core.logout();
  core.unlock(pinOf("correct horse"), "alice");
  EXPECT_EQ(core.state().identity.handle, "alice");
}

TEST(AccountSetup, UnlockChecksNameAndPinBeforeOpening) {
  test::TempDir dir;
  Core core(configIn(dir.path()));
  core.createAccount("alice", "", pinOf("12345678"), false);
  core.logout();
  struct Case {
    std::string username;
    std::string pin;
    std::string error;
  };
  // A wrong or empty name is refused even with the right PIN, and a 7-byte PIN gets "PIN is
  // required" on unlock, not the sign-up length message.
  const std::vector<Case> cases = {
      {"bob", "12345678", "username does not match this account"},
      {"", "12345678", "username does not match this account"},
      {"alice", "1234567", "PIN is required"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::thrownMessage([&] { core.unlock(pinOf(c.pin), c.username); }), c.error) << c.username;
    EXPECT_FALSE(core.isUnlocked()) << c.username;
  }
}

// A board-protected file: the name is compared before the board is looked for, and without a
// board the file stays locked.
TEST(AccountSetup, BoardFileNeedsTheNameThePinAndTheBoard) {
  test::TempDir dir;
  Core core(configIn(dir.path()));
  const VerifierRecord board = sampleBoard();
  core.createAccount("alice", "", pinOf("12345678"), false, board);
  EXPECT_EQ(core.state().identity.mailbox, board.id1);
  EXPECT_EQ(core.state().identity.verifierEd, board.ed);
  core.logout();
  struct Case {
    std::string username;
    std::string pin;
    std::string error;
  };
  // The cases follow the order of the checks: name first, then PIN length, and only with both
  // right does the missing board keep the file shut.
  const std::vector<Case> cases = {
      {"bob", "12345678", "username does not match this account"},
      {"", "12345678", "username does not match this account"},
      {"alice", "1234567", "PIN is required"},
      {"alice", "12345678", "insert verification device"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::thrownMessage([&] { core.unlock(pinOf(c.pin), c.username); }), c.error) << c.username << "/" << c.pin;
    EXPECT_FALSE(core.isUnlocked());
  }
}

TEST(AccountSetup, SignUpRefusesAMailboxThatIsNotAnId) {
  test::TempDir dir;
  Core core(configIn(dir.path()));
  VerifierRecord board = sampleBoard();
  // This id1 uses upper-case hex letters, and sign-up refuses it with "mailbox id is invalid"
  // before any file is written.
  board.id1 = "ABCDEF0123456789ABCDEF0123456789";
  EXPECT_EQ(test::thrownMessage([&] { core.createAccount("alice", "", pinOf("12345678"), false, board); }),
            "mailbox id is invalid");
  EXPECT_FALSE(core.halyxFileExists());
  EXPECT_FALSE(core.isUnlocked());
}

TEST(AccountSetup, FileWithoutPinUnlocksEmptyAndWarns) {
  test::TempDir dir;
  Core core(configIn(dir.path()));
  AccountState account = test::sampleAccount();
  // Clearing both salt and check gives an account without a PIN; it is written straight through
  // halyxFile, which skips createAccount and its PIN rule.
  account.identity.pinSalt.clear();
  account.identity.pinCheck.clear();
  const SecretBytes body = serializeState(account);
  core.halyxFile().create(json::parse(body.begin(), body.end()), "", false, std::nullopt);
  // Locking after creation makes the following unlock go through the normal opening path.
  core.halyxFile().lock();

  // An empty PIN and an empty username open such a file, and the first alert is the danger-level
  // one asking for a PIN.
  core.unlock(SecretBytes(), "");
  ASSERT_TRUE(core.isUnlocked());
  EXPECT_EQ(core.state().alerts.front().level, "danger");
  EXPECT_EQ(core.state().alerts.front().text,
            "This halyx has no PIN, so anyone who can use your login on this computer can open it. Set a PIN in "
            "Settings.");
  EXPECT_TRUE(core.state().identity.pinCheck.empty());
}

TEST(AccountSetup, NewPinOpensTheFileAndKeepsThePinCheck) {
  test::TempDir dir;
  Core core(configIn(dir.path()));
  core.createAccount("alice", "", pinOf("old pin 123"), false);
  const std::string salt = core.state().identity.pinSalt;
  const SecretBytes check = core.state().identity.pinCheck;
  // The length rule also holds for setPin, and a refused new PIN leaves the old one in place.
  EXPECT_EQ(test::thrownMessage([&] { core.setPin(pinOf("short"), false); }), "PIN must be at least 8 characters");
  core.setPin(pinOf("new pin 456"), false);
  core.logout();
  // Once logged out, setPin is refused as locked, so the PIN change above must already be in the
  // file.
  EXPECT_EQ(test::thrownMessage([&] { core.setPin(pinOf("new pin 456"), false); }), "halyx is locked");
  EXPECT_EQ(test::thrownMessage([&] { core.unlock(pinOf("old pin 123"), "alice"); }), "wrong PIN");
  core.unlock(pinOf("new pin 456"), "alice");
  ASSERT_TRUE(core.isUnlocked());
  // Changing the PIN changes what opens the file but leaves the stored salt and check as they
  // were.
  EXPECT_EQ(core.state().identity.pinSalt, salt);
  EXPECT_EQ(core.state().identity.pinCheck, check);
  // The check still answers for the PIN it was made from.
  const SecretBytes value = pinCheckValue(pinOf("old pin 123"), base64Decode(salt));
  // The check holds base64 text as bytes, so the recomputed value is encoded before the two are
  // compared.
  EXPECT_EQ(base64Encode(value), std::string(check.begin(), check.end()));
}

TEST(AccountSetup, StartingOverMovesTheFileAsideAndAllowsANewAccount) {
  test::TempDir dir;
  Core core(configIn(dir.path()));
  // Setting aside needs an existing file and a logged-out profile, and the two messages show both
  // rules in that order.
  EXPECT_EQ(test::thrownMessage([&] { core.setAsideHalyx(); }), "This PC has no halyx to set aside.");
  core.createAccount("alice", "", pinOf("12345678"), false);
  EXPECT_EQ(test::thrownMessage([&] { core.setAsideHalyx(); }), "Log out before starting over");
  core.logout();
  const std::string message = core.setAsideHalyx();
  const std::string before = "The old halyx was set aside as ";
  const std::string after = ". It still opens only with the old PIN. Create a new account with a new username.";
  // The message must be longer than its fixed head and tail together, so a non-empty file name
  // sits between them.
  ASSERT_GT(message.size(), before.size() + after.size()) << message;
  EXPECT_EQ(message.substr(0, before.size()), before);
  EXPECT_EQ(message.substr(message.size() - after.size()), after);
  const std::string name = message.substr(before.size(), message.size() - before.size() - after.size());
  // 16 is the length of the prefix and 21 adds the 5 characters of .json; a 40-character name
  // gives 40 - 21 = 19 tick digits.
  const std::string ticks = name.substr(16, name.size() - 21);  // between "halyx.forgotten-" and ".json"
  EXPECT_EQ(name, "halyx.forgotten-" + ticks + ".json");
  ASSERT_EQ(ticks.find_first_not_of("0123456789"), std::string::npos) << name;
  EXPECT_GT(std::stoll(ticks), 16000000000000000LL) << name;  // 100 ns ticks of a date after 2020
  // The old file stays in the data folder under its new name, while halyxFileExists reports none,
  // which is what lets a new sign-up go ahead.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / name));
  EXPECT_FALSE(core.halyxFileExists());
  // The new account uses a new username, and the set-aside file is kept beside it, not removed.
  core.createAccount("alice2", "", pinOf("87654321"), false);
  EXPECT_TRUE(core.isUnlocked());
  EXPECT_EQ(core.state().identity.handle, "alice2");
}

TEST(AccountSetup, TermsNeedAnOpenAccount) {
  test::TempDir dir;
  Core core(configIn(dir.path()));
  // With no account open, accepting terms fails with the same locked message that setPin gives.
  EXPECT_EQ(test::thrownMessage([&] { core.acceptTerms(); }), "halyx is locked");
}

TEST(OnboardingJobs, WipeTheirSecretsAlsoOnFailure) {
  test::TempDir dir;
  Core core(configIn(dir.path()));
  // The bad name fails the input check, yet the job must still wipe both the PIN and the email
  // held in the request.
  SignUpRequest request{"bad name", pinOf("12345678"), "a@example.org", false};
  EXPECT_EQ(test::thrownMessage([&] { createAccountJob(core, request); }), "name must be 3-24 chars: a-z, 0-9, _");
  EXPECT_TRUE(request.pin.empty());
  EXPECT_TRUE(request.email.empty());

  SecretBytes pin = pinOf("12345678");
  // With its last argument true the job fails here with the Windows Hello message, and the PIN
  // buffer is emptied all the same.
  EXPECT_EQ(test::thrownMessage([&] { unlockJob(core, "alice", pin, true); }), "Windows Hello verification failed");
  EXPECT_TRUE(pin.empty());
}

TEST(OnboardingJobs, SignUpJobCreatesAnAcceptedAccount) {
  test::TempDir dir;
  Core core(configIn(dir.path()));
  // This Core has no relay to bind an address on: the account is made all the same, the job
  // reports why the address was not bound, and the address is wiped either way.
  SignUpRequest request{"alice", pinOf("12345678"), "a@example.org", false};
  // The job throws only because no address could be bound; the account itself is still created,
  // unlocked and has its terms accepted.
  EXPECT_THROW(createAccountJob(core, request), std::runtime_error);
  EXPECT_TRUE(request.pin.empty());
  EXPECT_TRUE(request.email.empty());
  ASSERT_TRUE(core.isUnlocked());
  EXPECT_EQ(core.state().tos, 1);
  EXPECT_EQ(core.state().identity.deviceName, "Linux PC");
  core.logout();
  SecretBytes pin = pinOf("12345678");
  // A successful unlockJob also empties the PIN it was given, just like a failed one.
  unlockJob(core, "alice", pin, false);
  EXPECT_TRUE(pin.empty());
  EXPECT_TRUE(core.isUnlocked());
}

}  // namespace
}  // namespace halyx
