// The program's side of the board protocol against the board's own logic running in-process.
#include "device/device_protocol.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <map>

#include "core/crypto/encoding.h"
#include "core/crypto/random.h"
#include "device/device_board.h"
#include "hv_crypto.h"
#include "support/hex.h"
#include "support/thrown.h"

namespace halyx {
namespace {

using test::InProcessBoard;
using test::MemoryFlash;

// Three random ids per account, so two Account objects never share ids.
struct Account {
  std::string id1 = test::randomId();
  std::string id2 = test::randomId();
  std::string id3 = test::randomId();
};

// The chip string each in-process board reports; the identify test expects status.chip to equal it
// in every case.
constexpr char kChipHex[] = "0102030405060708";

// An opener that yields a null transport, as when no board is attached.
DeviceOpener noBoard() {
  return [] { return std::unique_ptr<DeviceTransport>(); };
}

// Built from the board's own public keys and the account ids, so it matches the board unless a
// test alters a field.
VerifierRecord recordOf(const InProcessBoard& board, const Account& account) {
  return {board.ed(), board.x(), account.id1, account.id2, account.id3, kChipHex};
}

// Empty ids match any provisioned board, and an empty chip string is not compared. A blank board
// never matches, and its ids come back as 32 '0' characters.
TEST(DeviceIdentify, ReportsWhatTheBoardCarriesAndWhetherItIsTheGivenAccounts) {
  const Account mine;
  const Account other;
  struct Case {
    std::string name;
    bool blank;
    std::string id1, id2, id3, chip;
    bool matches;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"provisioned, no ids given", false, "", "", "", "", true, "Verification device recognised."},
      {"provisioned, its ids", false, mine.id1, mine.id2, mine.id3, "", true, "Verification device recognised."},
      {"provisioned, its ids and chip", false, mine.id1, mine.id2, mine.id3, kChipHex, true,
       "Verification device recognised."},
      {"provisioned, another account", false, other.id1, other.id2, other.id3, "", false,
       "That verification device belongs to a different account."},
      {"provisioned, one id differs", false, mine.id1, mine.id2, other.id3, "", false,
       "That verification device belongs to a different account."},
      {"provisioned, another chip", false, mine.id1, mine.id2, mine.id3, "0807060504030201", false,
       "That verification device belongs to a different account."},
      {"blank, no ids given", true, "", "", "", "", false,
       "Verification device is blank and ready for a new account."},
      {"blank, ids given", true, mine.id1, mine.id2, mine.id3, "", false,
       "Verification device is blank and ready for a new account."},
  };
  for (const Case& c : cases) {
    MemoryFlash flash;
    // Every provisioned board carries `mine`'s ids; only the ids passed to identifyDevice change
    // from case to case.
    InProcessBoard board(flash, c.blank ? test::blankBlock() : test::accountBlock(mine.id1, mine.id2, mine.id3));
    const DeviceStatus status = identifyDevice(board.opener(), c.id1, c.id2, c.id3, c.chip);
    EXPECT_TRUE(status.found) << c.name;
    EXPECT_EQ(status.provisioned, !c.blank) << c.name;
    EXPECT_EQ(status.matches, c.matches) << c.name;
    EXPECT_EQ(status.text, c.text) << c.name;
    EXPECT_EQ(status.ed, board.ed()) << c.name;
    EXPECT_EQ(status.x, board.x()) << c.name;
    EXPECT_EQ(status.chip, kChipHex) << c.name;
    const std::string zeros(32, '0');
    EXPECT_EQ(status.id1, c.blank ? zeros : mine.id1) << c.name;
    EXPECT_EQ(status.id3, c.blank ? zeros : mine.id3) << c.name;
  }
}

TEST(DeviceIdentify, WithoutABoardAsksForIt) {
  const DeviceStatus status = identifyDevice(noBoard(), "", "", "", "");
  EXPECT_FALSE(status.found);
  EXPECT_FALSE(status.matches);
  EXPECT_EQ(status.text, "Insert the verification device.");
}

// Sets one byte of the answer to `command`: another echoed command, or a non-zero status byte.
test::AnswerHook spoil(std::uint8_t command, std::size_t byte, std::uint8_t value) {
  // Runs after the board has built its answer and changes only the answer to requests whose byte 0
  // is `command`.
  return [=](const DevicePayload& request, DevicePayload& answer) {
    if (request[0] == command) answer[byte] = value;
  };
}

// Flips bits of one byte of the answer to `command`.
test::AnswerHook flip(std::uint8_t command, std::size_t byte, std::uint8_t bits) {
  return [=](const DevicePayload& request, DevicePayload& answer) {
    if (request[0] == command) answer[byte] ^= bits;
  };
}

// Spoiling any one answer makes the whole check fail. Status reports found but not provisioned,
// with an empty key, so nothing from the earlier good answers is kept.
TEST(DeviceIdentify, AnAnswerWithTheWrongEchoOrStatusFailsTheCheck) {
  const Account account;
  struct Case {
    std::string name;
    test::AnswerHook hook;
  };
  const std::vector<Case> cases = {
      {"info echoes another command", spoil(1, 0, 2)},
      {"exchange key reports a failure", spoil(2, 1, 1)},
      {"ids echo command 0", spoil(3, 0, 0)},
  };
  for (const Case& c : cases) {
    MemoryFlash flash;
    InProcessBoard board(flash, test::accountBlock(account.id1, account.id2, account.id3));
    board.setHook(c.hook);
    const DeviceStatus status = identifyDevice(board.opener(), account.id1, account.id2, account.id3, "");
    EXPECT_TRUE(status.found) << c.name;
    EXPECT_FALSE(status.provisioned) << c.name;
    EXPECT_FALSE(status.matches) << c.name;
    EXPECT_TRUE(status.ed.empty()) << c.name;
    EXPECT_EQ(status.text, "The device answered, but the Halyx DM check failed.") << c.name;
  }
}

// One command byte plus 63 data bytes fill the request. The 64-byte call is refused before any
// request reaches the board, and the 63-byte call's last data byte lands at index 63.
TEST(DeviceTransact, DataLongerThanTheReportFailsWithoutTouchingTheBoard) {
  MemoryFlash flash;
  InProcessBoard board(flash, test::blankBlock());
  auto device = board.opener()();
  EXPECT_FALSE(deviceTransact(*device, DeviceCommand::Info, Bytes(64, 1)));
  EXPECT_TRUE(board.requests().empty());
  const auto answer = deviceTransact(*device, DeviceCommand::Info, Bytes(63, 1));
  ASSERT_TRUE(answer);
  ASSERT_EQ(board.requests().size(), 1u);
  EXPECT_EQ(board.requests()[0][63], 1);
}

// An answer is refused unless byte 0 echoes the command (4 here) and byte 1 is zero. Even a
// refused answer follows a request that carried the digest at bytes 1 to 32.
TEST(DeviceTransact, PassesTheDataAndRefusesAnswersThatDoNotFit) {
  struct Case {
    std::string name;
    test::AnswerHook hook;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"clean answer", nullptr, true},
      {"echoes command 5", spoil(4, 0, 5), false},
      {"status 1", spoil(4, 1, 1), false},
      {"status 255", spoil(4, 1, 255), false},
  };
  const Account account;
  for (const Case& c : cases) {
    MemoryFlash flash;
    InProcessBoard board(flash, test::accountBlock(account.id1, account.id2, account.id3));
    board.setHook(c.hook);
    auto device = board.opener()();
    const Bytes digest = randomBytes(32);
    const auto answer = deviceTransact(*device, DeviceCommand::Sign, digest);
    EXPECT_EQ(answer.has_value(), c.ok) << c.name;
    ASSERT_EQ(board.requests().size(), 1u) << c.name;
    EXPECT_EQ(Bytes(board.requests()[0].begin() + 1, board.requests()[0].begin() + 33), digest) << c.name;
  }
}

TEST(DeviceTransact, AnUnknownCommandIsRefusedByTheBoard) {
  MemoryFlash flash;
  InProcessBoard board(flash, test::blankBlock());
  auto device = board.opener()();
  // 7 is not among the commands the board handles, so its answer fails the echo or status check.
  EXPECT_FALSE(deviceTransact(*device, static_cast<DeviceCommand>(7)));
}

// The 109 bytes a challenge answer signs, built here independently of the program's code.
Bytes openProofMessage(std::uint32_t counter, ByteView challenge, const test::AccountBlock& block) {
  // Layout: the 25-byte label, the counter in 4 bytes with the low byte first, the 32-byte
  // challenge, then the account block from offset 16 on. With 48 block bytes, 25 + 4 + 32 + 48 =
  // 109.
  Bytes message;
  const std::string label = "HalyxDM:verifier-open:v1\n";
  message.insert(message.end(), label.begin(), label.end());
  for (int shift = 0; shift < 32; shift += 8) message.push_back(static_cast<std::uint8_t>(counter >> shift));
  message.insert(message.end(), challenge.begin(), challenge.end());
  message.insert(message.end(), block.begin() + 16, block.end());
  return message;
}

// A fresh board answers its first challenge with counter 1 and adds one for each later challenge.
// The 64-byte signature is split across two answers: bytes 6 to 37 of the Challenge answer and
// bytes 2 to 33 of the ChallengeRest answer.
TEST(DeviceChallenge, TheBoardSignsTheOpenProofWithAGrowingCounter) {
  const Account account;
  const auto block = test::accountBlock(account.id1, account.id2, account.id3);
  MemoryFlash flash;
  InProcessBoard board(flash, block);
  auto device = board.opener()();
  for (std::uint32_t expected = 1; expected <= 3; ++expected) {
    const Bytes challenge = randomBytes(32);
    const auto first = deviceTransact(*device, DeviceCommand::Challenge, challenge);
    const auto second = deviceTransact(*device, DeviceCommand::ChallengeRest);
    ASSERT_TRUE(first && second);
    std::uint32_t counter = 0;
    // The counter sits at bytes 2 to 5, right after the echo and status bytes.
    std::memcpy(&counter, first->data() + 2, 4);
    EXPECT_EQ(counter, expected);
    Bytes signature(first->begin() + 6, first->begin() + 38);
    signature.insert(signature.end(), second->begin() + 2, second->begin() + 34);
    const Bytes message = openProofMessage(counter, challenge, block);
    ASSERT_EQ(message.size(), 109u);
    EXPECT_EQ(crypto_sign_verify_detached(signature.data(), message.data(), message.size(), board.ed().data()), 0);
  }
}

// `last` takes each accepted counter. The second call passes an empty chip and still succeeds, so
// the chip is not compared then.
TEST(DevicePresence, AcceptsTheRightBoardAndRaisesTheCounter) {
  const Account account;
  MemoryFlash flash;
  InProcessBoard board(flash, test::accountBlock(account.id1, account.id2, account.id3));
  const VerifierRecord record = recordOf(board, account);
  std::uint32_t last = 0;
  EXPECT_TRUE(verifyDevicePresent(board.opener(), account.id1, account.id2, account.id3, kChipHex, record, last));
  EXPECT_EQ(last, 1u);
  EXPECT_TRUE(verifyDevicePresent(board.opener(), account.id1, account.id2, account.id3, "", record, last));
  EXPECT_EQ(last, 2u);
}

// The first run records the answers to commands 8 and 9. The second run hands those back instead,
// carrying counter 1, which is not above last = 1, and a signature over the old challenge. The
// call fails and last stays 1.
TEST(DevicePresence, RefusesAReplayedChallengeAnswer) {
  const Account account;
  MemoryFlash flash;
  InProcessBoard board(flash, test::accountBlock(account.id1, account.id2, account.id3));
  const VerifierRecord record = recordOf(board, account);
  std::map<std::uint8_t, DevicePayload> recorded;
  board.setHook([&](const DevicePayload& request, DevicePayload& answer) {
    if (request[0] == 8 || request[0] == 9) recorded[request[0]] = answer;
  });
  std::uint32_t last = 0;
  ASSERT_TRUE(verifyDevicePresent(board.opener(), account.id1, account.id2, account.id3, "", record, last));
  board.setHook([&](const DevicePayload& request, DevicePayload& answer) {
    if (recorded.count(request[0])) answer = recorded[request[0]];
  });
  EXPECT_FALSE(verifyDevicePresent(board.opener(), account.id1, account.id2, account.id3, "", record, last));
  EXPECT_EQ(last, 1u);
}

// Replaces the board's challenge answer by one it signs correctly but with `counter`.
test::AnswerHook answerWithCounter(InProcessBoard& board, const test::AccountBlock& block, std::uint32_t counter) {
  // Shared because the hook is copied into the board. The signature's second half must carry from
  // the answer to command 8 into the answer to command 9.
  auto rest = std::make_shared<Bytes>();
  // Captures the board by reference, so the board must outlive the hook.
  return [&board, block, counter, rest](const DevicePayload& request, DevicePayload& answer) {
    if (request[0] == 8) {
      const Bytes message = openProofMessage(counter, ByteView(request.data() + 1, 32), block);
      std::uint8_t signature[64];
      // Signed with the board's own seed, so the signature always verifies and only the counter
      // decides the outcome.
      hv_ed25519_sign(signature, message.data(), message.size(), board.state().ed_seed, board.state().ed_public);
      std::memcpy(answer.data() + 2, &counter, 4);
      std::memcpy(answer.data() + 6, signature, 32);
      rest->assign(signature + 32, signature + 64);
    }
    if (request[0] == 9) std::copy(rest->begin(), rest->end(), answer.begin() + 2);
  };
}

TEST(DevicePresence, AcceptsOnlyACounterAboveTheLastOneAccepted) {
  const Account account;
  const auto block = test::accountBlock(account.id1, account.id2, account.id3);
  struct Case {
    std::uint32_t last;
    std::uint32_t answered;
    bool accepted;
  };
  // {5, 5} is refused because the counter must exceed `last`; {5, 6} is accepted and sets last to
  // 6. {7, 0xFFFFFFFF} shows the highest value is still accepted, and {0, 0} shows zero never
  // passes.
  const std::vector<Case> cases = {
      {0, 0, false}, {0, 1, true}, {5, 5, false}, {5, 4, false}, {5, 6, true}, {7, 0xFFFFFFFFu, true},
  };
  for (const Case& c : cases) {
    MemoryFlash flash;
    InProcessBoard board(flash, block);
    board.setHook(answerWithCounter(board, block, c.answered));
    std::uint32_t last = c.last;
    EXPECT_EQ(verifyDevicePresent(board.opener(), account.id1, account.id2, account.id3, "", recordOf(board, account),
                                  last),
              c.accepted)
        << c.last << " then " << c.answered;
    // A refusal leaves `last` unchanged.
    EXPECT_EQ(last, c.accepted ? c.answered : c.last) << c.last << " then " << c.answered;
  }
}

TEST(DevicePresence, RefusesTheWrongBoardOrABadAnswer) {
  const Account account;
  const Account other;
  struct Case {
    std::string name;
    bool blank;
    std::string id1;
    bool otherKey;
    test::AnswerHook hook;
  };
  // "signature byte changed" alters byte 10 of the ChallengeRest answer, which is byte 40 of the
  // signature. "counter byte changed" sets the second counter byte, so the signed message no
  // longer matches.
  const std::vector<Case> cases = {
      {"blank board", true, account.id1, false, nullptr},
      {"another account's board", false, other.id1, false, nullptr},
      {"another board key in the record", false, account.id1, true, nullptr},
      {"signature byte changed", false, account.id1, false, flip(9, 10, 0x5A)},
      {"counter byte changed", false, account.id1, false, spoil(8, 3, 0x40)},
      {"second half refused", false, account.id1, false, spoil(9, 1, 3)},
  };
  for (const Case& c : cases) {
    MemoryFlash flash;
    InProcessBoard board(flash, c.blank ? test::blankBlock() : test::accountBlock(c.id1, account.id2, account.id3));
    board.setHook(c.hook);
    VerifierRecord record = recordOf(board, account);
    // A random key stands in the record, so the board's real signature cannot verify against it.
    if (c.otherKey) record.ed = randomBytes(32);
    std::uint32_t last = 0;
    EXPECT_FALSE(verifyDevicePresent(board.opener(), account.id1, account.id2, account.id3, "", record, last))
        << c.name;
    EXPECT_EQ(last, 0u) << c.name;
  }
  std::uint32_t last = 0;
  // With no board attached, even an empty record is refused before any comparison.
  EXPECT_FALSE(verifyDevicePresent(noBoard(), account.id1, account.id2, account.id3, "", {}, last));
}

TEST(DeviceSharedSecret, IsTheX25519OfTheBoardKeyWithTheEphemeralKey) {
  const Account account;
  MemoryFlash flash;
  InProcessBoard board(flash, test::accountBlock(account.id1, account.id2, account.id3));
  std::uint8_t ephemeralSecret[32];
  std::uint8_t ephemeralPublic[32];
  crypto_box_keypair(ephemeralPublic, ephemeralSecret);
  std::uint8_t expected[32];
  // The expected value comes from the ephemeral secret and the board's X key, the other side of
  // the same exchange the board performs.
  ASSERT_EQ(crypto_scalarmult(expected, ephemeralSecret, board.x().data()), 0);
  const SecretBytes shared = deviceSharedSecret(board.opener(), ByteView(ephemeralPublic, 32));
  EXPECT_EQ(Bytes(shared.begin(), shared.end()), Bytes(expected, expected + 32));
}

TEST(DeviceSharedSecret, RefusalsNameTheirCause) {
  const Account account;
  struct Case {
    std::string name;
    bool blank;
    Bytes key;
    bool present;
    std::string text;
    bool touchesBoard;
  };
  // Wrong key lengths fail before any open, and a missing board fails at the open. The last two
  // cases reach the board, which refuses the key.
  const std::vector<Case> cases = {
      {"31-byte key", false, randomBytes(31), true, "bad halyx wrap", false},
      {"33-byte key", false, randomBytes(33), true, "bad halyx wrap", false},
      {"no board", false, randomBytes(32), false, "insert verification device", false},
      {"blank board", true, randomBytes(32), true, "verification device refused to open this halyx", true},
      {"small-order key", false, Bytes(32, 0), true, "verification device refused to open this halyx", true},
  };
  for (const Case& c : cases) {
    MemoryFlash flash;
    InProcessBoard board(flash, c.blank ? test::blankBlock() : test::accountBlock(account.id1, account.id2, account.id3));
    const DeviceOpener open = c.present ? board.opener() : noBoard();
    EXPECT_EQ(test::thrownMessage([&] { deviceSharedSecret(open, c.key); }), c.text) << c.name;
    // opens() counts the times the board's opener was called.
    EXPECT_EQ(board.opens() > 0, c.touchesBoard) << c.name;
  }
}

TEST(DeviceSignDigest, IsTheBoardSignatureOfTheDigest) {
  const Account account;
  MemoryFlash flash;
  InProcessBoard board(flash, test::accountBlock(account.id1, account.id2, account.id3));
  const Bytes digest = randomBytes(32);
  const Bytes signature = deviceSignDigest(board.opener(), digest);
  ASSERT_EQ(signature.size(), 64u);
  // The board signs the 32-byte digest itself, and the signature verifies under its ed key.
  EXPECT_EQ(crypto_sign_verify_detached(signature.data(), digest.data(), digest.size(), board.ed().data()), 0);
}

TEST(DeviceSignDigest, RefusalsNameTheirCause) {
  const Account account;
  struct Case {
    std::string name;
    bool blank;
    Bytes digest;
    bool present;
    test::AnswerHook hook;
    std::string text;
  };
  // The digest must be exactly 32 bytes, checked before the board is opened. Spoiling the status
  // of the second-half answer (command 5) fails the whole signature.
  const std::vector<Case> cases = {
      {"31-byte digest", false, randomBytes(31), true, nullptr, "bad auth digest"},
      {"64-byte digest", false, randomBytes(64), true, nullptr, "bad auth digest"},
      {"no board", false, randomBytes(32), false, nullptr, "insert verification device"},
      {"blank board", true, randomBytes(32), true, nullptr, "verification device did not sign"},
      {"second half refused", false, randomBytes(32), true, spoil(5, 1, 3), "verification device did not sign"},
  };
  for (const Case& c : cases) {
    MemoryFlash flash;
    InProcessBoard board(flash, c.blank ? test::blankBlock() : test::accountBlock(account.id1, account.id2, account.id3));
    board.setHook(c.hook);
    const DeviceOpener open = c.present ? board.opener() : noBoard();
    EXPECT_EQ(test::thrownMessage([&] { deviceSignDigest(open, c.digest); }), c.text) << c.name;
  }
}

}  // namespace
}  // namespace halyx
