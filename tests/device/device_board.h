// device_board.h: the verification board's own command logic running inside the test process
// behind a device transport, with its flash record in memory, so that the program's side of the
// protocol is tested against the logic the board runs. A hook may rewrite the board's answers to
// play a faulty or replaying board.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/device_protocol.h"
#include "verifier.h"

namespace halyx::test {

using AccountBlock = std::array<std::uint8_t, HV_CONFIG_BLOCK_SIZE>;
using ChipId = std::array<std::uint8_t, HV_CHIP_ID_SIZE>;

// An account-id block carrying the three ids (32 hex characters each).
AccountBlock accountBlock(const std::string& id1, const std::string& id2, const std::string& id3);

// The blank block as the base image carries it.
AccountBlock blankBlock();

// The board's flash area: erased (all 0xFF) until first written.
struct MemoryFlash {
  MemoryFlash() { record.fill(0xFF); }
  std::array<std::uint8_t, HV_RECORD_SIZE> record;
  bool failReads = false;
  bool failWrites = false;
  int writes = 0;

  hv_storage storage();
};

// Sees every request payload and the board's answer to it, and may change the answer.
using AnswerHook = std::function<void(const DevicePayload& request, DevicePayload& answer)>;

class InProcessBoard {
 public:
  InProcessBoard(MemoryFlash& flash, const AccountBlock& block, const ChipId& chip = {1, 2, 3, 4, 5, 6, 7, 8});
  ~InProcessBoard();
  InProcessBoard(const InProcessBoard&) = delete;
  InProcessBoard& operator=(const InProcessBoard&) = delete;

  int startResult() const { return startResult_; }
  // Opens a fresh transport to this board for each exchange, as the program opens the board.
  DeviceOpener opener();
  void setHook(AnswerHook hook) { hook_ = std::move(hook); }

  // The board's public keys (32 bytes each).
  Bytes ed() const;
  Bytes x() const;
  // Every request payload the board received, in order.
  const std::vector<DevicePayload>& requests() const { return requests_; }
  int opens() const { return opens_; }
  // The board's state, for signing forged answers with its key.
  hv_board& state() { return board_; }

  // The board's answer to one request payload (through the hook), as the transport delivers it.
  DevicePayload handle(const DevicePayload& request);

 private:
  hv_board board_{};
  int startResult_ = 0;
  AnswerHook hook_;
  std::vector<DevicePayload> requests_;
  int opens_ = 0;
};

// A random 32-character lowercase hex id.
std::string randomId();

}  // namespace halyx::test
