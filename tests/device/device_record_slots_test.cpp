// The board's record kept as two flash copies written in turn: the keys and the counter survive a
// power cut in the middle of any write, and damaged copies stop the board instead of giving it
// new keys.
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "device/device_board.h"
#include "hv_record_slots.h"
#include "support/hex.h"
#include "verifier.h"

namespace halyx {
namespace {

using Sector = std::array<std::uint8_t, HV_RECORD_SIZE>;

// Two flash sectors. `cutNextWrite` plays a power cut: the write erases its sector, leaves half of
// the new record in it and fails.
struct TwoSectors {
  // Both start filled with 0xFF, the erased state.
  std::array<Sector, 2> sectors;
  // Counts only completed writes, per sector.
  std::array<int, 2> writes{};
  bool cutNextWrite = false;

  TwoSectors() {
    sectors[0].fill(0xFF);
    sectors[1].fill(0xFF);
  }

  // Reading never fails.
  static int read(void* context, int slot, std::uint8_t record[HV_RECORD_SIZE]) {
    std::memcpy(record, static_cast<TwoSectors*>(context)->sectors[slot].data(), HV_RECORD_SIZE);
    return 0;
  }
  static int write(void* context, int slot, const std::uint8_t record[HV_RECORD_SIZE]) {
    auto* self = static_cast<TwoSectors*>(context);
    Sector& sector = self->sectors[slot];
    // The sector is erased before anything is copied, so a cut write leaves neither the old record
    // nor a whole new one.
    sector.fill(0xFF);
    if (self->cutNextWrite) {
      self->cutNextWrite = false;
      std::memcpy(sector.data(), record, HV_RECORD_SIZE / 2);
      // Only half the record is copied, the write returns -1 and is not counted, and the cut
      // applies to this one write.
      return -1;
    }
    std::memcpy(sector.data(), record, HV_RECORD_SIZE);
    ++self->writes[slot];
    return 0;
  }
};

// Fills `out` from libsodium and always reports success.
int randomSource(void*, std::uint8_t* out, std::size_t length) {
  randombytes_buf(out, length);
  return 0;
}

// A board started on the two sectors; stopped when it goes.
struct SlotBoard {
  // The storage built below points at this member, so it lives exactly as long as the board using
  // it.
  hv_record_slots slots{};
  hv_board board{};
  int started;

  explicit SlotBoard(TwoSectors& flash) {
    slots.read = TwoSectors::read;
    slots.write = TwoSectors::write;
    slots.context = &flash;
    hv_platform platform{};
    platform.storage = hv_record_slots_storage(&slots);
    platform.random = randomSource;
    // A fresh random account block each time; a restart on written sectors is expected to bring
    // back the stored keys.
    const test::AccountBlock block = test::accountBlock(test::randomId(), test::randomId(), test::randomId());
    // The start result is kept for the test to check instead of being asserted here.
    started = hv_board_start(&board, &platform, block.data());
  }
  ~SlotBoard() { hv_board_stop(&board); }

  Bytes ed() const { return Bytes(board.ed_public, board.ed_public + 32); }

  // The counter a challenge answer carries, or nothing when the board refused.
  std::optional<std::uint32_t> challenge() {
    // Byte 0 is command 8, followed by a 32-byte random challenge.
    std::uint8_t request[HV_PAYLOAD_SIZE] = {8};
    randombytes_buf(request + 1, 32);
    std::uint8_t answer[HV_PAYLOAD_SIZE] = {};
    hv_handle_report(&board, request, answer);
    if (answer[0] != 8 || answer[1] != 0) return std::nullopt;
    // Little-endian: answer bytes 01 00 00 00 give counter 1.
    return static_cast<std::uint32_t>(answer[2]) | (static_cast<std::uint32_t>(answer[3]) << 8) |
           (static_cast<std::uint32_t>(answer[4]) << 16) | (static_cast<std::uint32_t>(answer[5]) << 24);
  }
};

TEST(BoardRecordSlots, WritesGoToTheTwoSectorsInTurnAndARestartKeepsKeysAndCounter) {
  TwoSectors flash;
  Bytes ed;
  std::uint32_t last = 0;
  {
    SlotBoard board(flash);
    ASSERT_EQ(board.started, HV_START_OK);
    ed = board.ed();
    // Each challenge writes the new counter to flash, and each answered counter is above the
    // previous one.
    for (int i = 0; i < 4; ++i) {
      const auto counter = board.challenge();
      ASSERT_TRUE(counter);
      EXPECT_GT(*counter, last);
      last = *counter;
    }
  }
  EXPECT_GE(flash.writes[0], 2);
  EXPECT_GE(flash.writes[1], 2);
  // Writes alternate between the two sectors, so the counts differ by at most one.
  EXPECT_LE(std::abs(flash.writes[0] - flash.writes[1]), 1) << "each write replaces the older copy";

  SlotBoard again(flash);
  ASSERT_EQ(again.started, HV_START_OK);
  // The restarted board keeps the stored keys, not the fresh random block it was started with.
  EXPECT_EQ(again.ed(), ed);
  const auto next = again.challenge();
  ASSERT_TRUE(next);
  EXPECT_GT(*next, last);
}

TEST(BoardRecordSlots, APowerCutDuringAWriteLeavesTheOtherCopyAndNoAnswerCarriesTheLostCounter) {
  TwoSectors flash;
  Bytes ed;
  std::uint32_t last = 0;
  {
    SlotBoard board(flash);
    ASSERT_EQ(board.started, HV_START_OK);
    ed = board.ed();
    last = *board.challenge();
    flash.cutNextWrite = true;
    // The write fails halfway, so the board refuses the challenge.
    EXPECT_FALSE(board.challenge()) << "a counter that did not reach flash is never answered";
  }
  SlotBoard again(flash);
  ASSERT_EQ(again.started, HV_START_OK) << "the whole copy is read";
  EXPECT_EQ(again.ed(), ed) << "the keys survive";
  const auto next = again.challenge();
  ASSERT_TRUE(next);
  // The restarted board reads the other, whole copy, and its next counter is still above the last
  // counter actually answered.
  EXPECT_GT(*next, last);
}

TEST(BoardRecordSlots, DamagedCopiesStopTheBoardAndAreLeftAlone) {
  struct Case {
    const char* what;
    bool damageFirst;
    bool damageSecond;
  };
  const Case cases[] = {{"both damaged", true, true}, {"first damaged, second erased", true, false},
                        {"first erased, second damaged", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TwoSectors flash;
    {
      SlotBoard board(flash);
      ASSERT_TRUE(board.challenge());  // a whole copy in each sector
    }
    // Flipping the last byte damages each whole copy. The sector not meant to be damaged is then
    // erased, which gives the three mixes of damaged and erased.
    flash.sectors[0][HV_RECORD_SIZE - 1] ^= 0x01;
    flash.sectors[1][HV_RECORD_SIZE - 1] ^= 0x01;
    if (!c.damageFirst) flash.sectors[0].fill(0xFF);
    if (!c.damageSecond) flash.sectors[1].fill(0xFF);
    // A copy taken before the restart so the test can show the refused start writes nothing to
    // either sector.
    const TwoSectors before = flash;
    SlotBoard again(flash);
    EXPECT_EQ(again.started, HV_START_RECORD_CORRUPT);
    EXPECT_EQ(flash.sectors, before.sectors) << "no new keys are written";
  }
}

}  // namespace
}  // namespace halyx
