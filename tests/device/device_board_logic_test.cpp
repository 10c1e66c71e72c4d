// The board's command logic on its own: keys kept in flash, the counter that reaches flash before
// an answer carries it, the halves of a signature, and what a blank or broken board refuses.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "core/crypto/random.h"
#include "device/device_board.h"
#include "verifier.h"

namespace halyx {
namespace {

using test::InProcessBoard;
using test::MemoryFlash;

// Command in byte 0, data from byte 1, zeros after; data must fit in the payload's remaining
// bytes.
DevicePayload request(std::uint8_t command, ByteView data = {}) {
  DevicePayload payload{};
  payload[0] = command;
  std::copy(data.begin(), data.end(), payload.begin() + 1);
  return payload;
}

// Answer bytes 2..5 hold the counter, read in host byte order, which the in-process board shares.
std::uint32_t counterIn(const DevicePayload& answer) {
  std::uint32_t counter = 0;
  std::memcpy(&counter, answer.data() + 2, 4);
  return counter;
}

// Bytes 72..75 of the flash record hold the counter.
std::uint32_t counterInFlash(const MemoryFlash& flash) {
  std::uint32_t counter = 0;
  std::memcpy(&counter, flash.record.data() + 72, 4);
  return counter;
}

test::AccountBlock someAccount() {
  return test::accountBlock(test::randomId(), test::randomId(), test::randomId());
}

TEST(BoardLogic, KeepsItsKeysAndCounterAcrossRestarts) {
  MemoryFlash flash;
  const auto block = someAccount();
  Bytes ed;
  Bytes x;
  {
    InProcessBoard board(flash, block);
    ASSERT_EQ(board.startResult(), HV_START_OK);
    // Starting on erased flash stores the new record once.
    EXPECT_EQ(flash.writes, 1);
    ed = board.ed();
    x = board.x();
    // A fresh board's first command-8 answer carries counter 1; after a restart on the same flash
    // the next answer carries 2, so the counter persisted. A different flash yields different keys
    // for the same account block.
    EXPECT_EQ(counterIn(board.handle(request(8, randomBytes(32)))), 1u);
  }
  InProcessBoard again(flash, block);
  ASSERT_EQ(again.startResult(), HV_START_OK);
  EXPECT_EQ(again.ed(), ed);
  EXPECT_EQ(again.x(), x);
  EXPECT_EQ(counterIn(again.handle(request(8, randomBytes(32)))), 2u);

  MemoryFlash otherFlash;
  InProcessBoard otherBoard(otherFlash, block);
  EXPECT_NE(otherBoard.ed(), ed);
  EXPECT_NE(otherBoard.x(), x);
}

TEST(BoardLogic, StoresTheCounterBeforeReleasingAnAnswer) {
  MemoryFlash flash;
  InProcessBoard board(flash, someAccount());
  const DevicePayload first = board.handle(request(8, randomBytes(32)));
  ASSERT_EQ(first[1], HV_OK);
  EXPECT_EQ(counterInFlash(flash), counterIn(first));

  // With writes failing, the answer still echoes the command, but the status is a storage error
  // and every byte after it is zero. The matching second half (command 9) is then refused as out
  // of order.
  flash.failWrites = true;
  const DevicePayload refused = board.handle(request(8, randomBytes(32)));
  EXPECT_EQ(refused[0], 8);
  EXPECT_EQ(refused[1], HV_ERR_STORAGE);
  EXPECT_TRUE(std::all_of(refused.begin() + 2, refused.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(board.handle(request(9))[1], HV_ERR_OUT_OF_ORDER);

  flash.failWrites = false;
  const DevicePayload next = board.handle(request(8, randomBytes(32)));
  ASSERT_EQ(next[1], HV_OK);
  // The counter only has to be greater, not exactly one more, after the failed attempt.
  EXPECT_GT(counterIn(next), counterIn(first));
  EXPECT_EQ(counterInFlash(flash), counterIn(next));
}

TEST(BoardLogic, RefusesAChallengeOnceTheCounterIsSpent) {
  MemoryFlash flash;
  InProcessBoard board(flash, someAccount());
  // Setting the counter directly: the next answer carries 0xFFFFFFFF, the last value, and the one
  // after that is refused instead of wrapping.
  board.state().counter = 0xFFFFFFFEu;
  EXPECT_EQ(counterIn(board.handle(request(8, randomBytes(32)))), 0xFFFFFFFFu);
  EXPECT_EQ(board.handle(request(8, randomBytes(32)))[1], HV_ERR_COUNTER_EXHAUSTED);
}

TEST(BoardLogic, ReleasesASecondHalfOnlyRightAfterItsFirstHalf) {
  struct Case {
    std::vector<std::uint8_t> commands;
    std::uint8_t lastStatus;
  };
  // Commands 4 and 5, and 8 and 9, form pairs. A second half sent alone, repeated, crossed with
  // the other pair, or after any other command is refused. {4, 4, 5} succeeds because the repeated
  // first half is followed directly by its second half. Each case gets a fresh flash and board.
  const std::vector<Case> cases = {
      {{4, 5}, HV_OK},          {{8, 9}, HV_OK},          {{5}, HV_ERR_OUT_OF_ORDER},
      {{9}, HV_ERR_OUT_OF_ORDER}, {{4, 1, 5}, HV_ERR_OUT_OF_ORDER}, {{4, 5, 5}, HV_ERR_OUT_OF_ORDER},
      {{8, 5}, HV_ERR_OUT_OF_ORDER}, {{4, 9}, HV_ERR_OUT_OF_ORDER}, {{4, 7, 5}, HV_ERR_OUT_OF_ORDER},
      {{4, 4, 5}, HV_OK},
  };
  for (const Case& c : cases) {
    MemoryFlash flash;
    InProcessBoard board(flash, someAccount());
    DevicePayload answer{};
    for (const std::uint8_t command : c.commands) answer = board.handle(request(command, randomBytes(32)));
    std::string name;
    for (const std::uint8_t command : c.commands) name += std::to_string(command) + " ";
    EXPECT_EQ(answer[0], c.commands.back()) << name;
    EXPECT_EQ(answer[1], c.lastStatus) << name;
  }
}

TEST(BoardLogic, TheTwoSignHalvesMakeTheDigestSignature) {
  MemoryFlash flash;
  InProcessBoard board(flash, someAccount());
  const Bytes digest = randomBytes(32);
  const DevicePayload first = board.handle(request(4, digest));
  const DevicePayload second = board.handle(request(5));
  ASSERT_EQ(first[1], HV_OK);
  ASSERT_EQ(second[1], HV_OK);
  // 32 bytes from each half's answer (bytes 2..33) join into a 64-byte signature over the 32-byte
  // digest, which libsodium checks against the board's Ed25519 public key.
  Bytes signature(first.begin() + 2, first.begin() + 34);
  signature.insert(signature.end(), second.begin() + 2, second.begin() + 34);
  EXPECT_EQ(crypto_sign_verify_detached(signature.data(), digest.data(), 32, board.ed().data()), 0);
  // The half held between the two commands is zeroed once it has been released.
  EXPECT_TRUE(std::all_of(board.state().pending_half, board.state().pending_half + 32,
                          [](std::uint8_t b) { return b == 0; }));
}

TEST(BoardLogic, ABlankBoardIdentifiesItselfButRefusesToActForAnAccount) {
  MemoryFlash flash;
  InProcessBoard board(flash, test::blankBlock());
  ASSERT_EQ(board.startResult(), HV_START_OK);
  const DevicePayload info = board.handle(request(1));
  EXPECT_EQ(info[1], HV_OK);
  // A blank board answers command 1 with byte 2 at 0, and bytes 7..38 carry its Ed25519 public
  // key.
  EXPECT_EQ(info[2], 0);
  EXPECT_EQ(Bytes(info.begin() + 7, info.begin() + 39), board.ed());
  const DevicePayload ids = board.handle(request(3));
  EXPECT_EQ(ids[1], HV_OK);
  // The 48 bytes of id slots (3 × 16) are zero, and bytes 50..57 hold the default chip id passed
  // to the constructor.
  EXPECT_TRUE(std::all_of(ids.begin() + 2, ids.begin() + 50, [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(Bytes(ids.begin() + 50, ids.begin() + 58), Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
  for (const std::uint8_t command : {4, 6, 8}) {
    const DevicePayload refused = board.handle(request(command, randomBytes(32)));
    EXPECT_EQ(refused[0], command);
    EXPECT_EQ(refused[1], HV_ERR_NOT_PROVISIONED) << int(command);
  }
  // The refusals stored nothing; the one write is the start-up record.
  EXPECT_EQ(flash.writes, 1);
}

TEST(BoardLogic, ABlockWithoutTheMagicCountsAsBlank) {
  auto block = someAccount();
  // Flipping one bit of the magic is enough for the block to be treated as blank.
  block[3] ^= 1;
  MemoryFlash flash;
  InProcessBoard board(flash, block);
  EXPECT_EQ(board.handle(request(1))[2], 0);
  EXPECT_EQ(board.handle(request(4, randomBytes(32)))[1], HV_ERR_NOT_PROVISIONED);
}

TEST(BoardLogic, UnknownCommandsAreEchoedWithAFailure) {
  MemoryFlash flash;
  InProcessBoard board(flash, someAccount());
  // Each unknown command comes back with its own command byte and a failing status.
  for (const int command : {0, 7, 10, 0x80, 0xFF}) {
    const DevicePayload answer = board.handle(request(static_cast<std::uint8_t>(command)));
    EXPECT_EQ(answer[0], command);
    EXPECT_NE(answer[1], HV_OK) << command;
  }
}

TEST(BoardLogic, ADamagedFlashRecordStopsTheBoardAndIsLeftAsItWas) {
  struct Case {
    std::string name;
    std::size_t byte;
  };
  // One bit is flipped in each of four regions of the record; byte 73 lies inside the counter at
  // 72..75.
  const std::vector<Case> cases = {{"magic", 0}, {"seed", 20}, {"counter", 73}, {"check value", 79}};
  for (const Case& c : cases) {
    MemoryFlash flash;
    const auto block = someAccount();
    { InProcessBoard first(flash, block); }
    flash.record[c.byte] ^= 0x01;
    const auto damaged = flash.record;
    InProcessBoard board(flash, block);
    EXPECT_EQ(board.startResult(), HV_START_RECORD_CORRUPT) << c.name;
    const DevicePayload answer = board.handle(request(1));
    EXPECT_EQ(answer[0], 1) << c.name;
    EXPECT_EQ(answer[1], HV_ERR_NOT_READY) << c.name;
    // The board does not rewrite or repair a record it cannot accept.
    EXPECT_EQ(flash.record, damaged) << c.name;
  }
}

TEST(BoardLogic, DoesNotStartWithoutWorkingFlash) {
  MemoryFlash unreadable;
  unreadable.failReads = true;
  // Reading fails before anything else, while failing writes surface when the first record cannot
  // be stored. After either, commands answer not ready.
  EXPECT_EQ(InProcessBoard(unreadable, someAccount()).startResult(), HV_START_STORAGE_UNREADABLE);
  MemoryFlash unwritable;
  unwritable.failWrites = true;
  InProcessBoard board(unwritable, someAccount());
  EXPECT_EQ(board.startResult(), HV_START_STORAGE_UNWRITABLE);
  EXPECT_EQ(board.handle(request(1))[1], HV_ERR_NOT_READY);
}

TEST(BoardLogic, OpenRefusesASmallOrderKey) {
  MemoryFlash flash;
  InProcessBoard board(flash, someAccount());
  // A 32-byte zero key is refused with a bad-key status, and every byte after the status is zero.
  const DevicePayload answer = board.handle(request(6, Bytes(32, 0)));
  EXPECT_EQ(answer[1], HV_ERR_BAD_KEY);
  EXPECT_TRUE(std::all_of(answer.begin() + 2, answer.end(), [](std::uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace halyx
