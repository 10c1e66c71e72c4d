// device_board.cpp: the in-process verification board and its transport.
#include "device/device_board.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "core/crypto/random.h"
#include "support/hex.h"

namespace halyx::test {
namespace {

// Storage read callback; context is the MemoryFlash that storage() registered. It returns -1
// without copying while failReads is set.
int readFlash(void* context, std::uint8_t record[HV_RECORD_SIZE]) {
  const auto* flash = static_cast<MemoryFlash*>(context);
  if (flash->failReads) return -1;
  std::memcpy(record, flash->record.data(), HV_RECORD_SIZE);
  return 0;
}

// A refused write leaves the record and the write count unchanged, so writes counts only
// successful stores.
int writeFlash(void* context, const std::uint8_t record[HV_RECORD_SIZE]) {
  auto* flash = static_cast<MemoryFlash*>(context);
  if (flash->failWrites) return -1;
  std::memcpy(flash->record.data(), record, HV_RECORD_SIZE);
  ++flash->writes;
  return 0;
}

// Ignores its context, fills the buffer from libsodium and always reports success.
int randomSource(void*, std::uint8_t* out, std::size_t length) {
  randombytes_buf(out, length);
  return 0;
}

class InProcessTransport : public DeviceTransport {
 public:
  explicit InProcessTransport(InProcessBoard& board) : board_(board) {}

  // Byte 0 of a report is the report id and the payload follows. The board answers as soon as the
  // request is sent, and the answer waits here for the matching get.
  bool sendFeatureReport(const DeviceReport& report) override {
    if (report[0] != kDeviceReportId) return false;
    DevicePayload request{};
    std::copy(report.begin() + 1, report.end(), request.begin());
    answer_ = board_.handle(request);
    return true;
  }

  bool getFeatureReport(DeviceReport& report) override {
    if (report[0] != kDeviceReportId) return false;
    std::copy(answer_.begin(), answer_.end(), report.begin() + 1);
    // The answer is cleared once read, so a second get without a new send returns an all-zero
    // payload.
    answer_.fill(0);
    return true;
  }

 private:
  InProcessBoard& board_;
  DevicePayload answer_{};
};

}  // namespace

AccountBlock accountBlock(const std::string& id1, const std::string& id2, const std::string& id3) {
  AccountBlock block = blankBlock();
  // The three ids follow the magic, one HV_ID_SIZE slot each. 32 hex characters decode to 16
  // bytes, and an id must decode to no more than one slot.
  std::size_t at = HV_CONFIG_MAGIC_SIZE;
  for (const std::string& id : {id1, id2, id3}) {
    const Bytes bytes = fromHex(id);
    std::copy(bytes.begin(), bytes.end(), block.begin() + at);
    at += HV_ID_SIZE;
  }
  return block;
}

AccountBlock blankBlock() {
  AccountBlock block{};
  const char magic[] = "HALYXDM-CFG-V1";
  // sizeof includes the terminator, so 15 bytes are copied: 14 characters and a zero. The rest of
  // the block stays zero.
  std::memcpy(block.data(), magic, sizeof magic);
  return block;
}

// The board calls back with this MemoryFlash as context, so the flash must outlive the board.
hv_storage MemoryFlash::storage() { return {readFlash, writeFlash, this}; }

InProcessBoard::InProcessBoard(MemoryFlash& flash, const AccountBlock& block, const ChipId& chip) {
  hv_platform platform{};
  platform.storage = flash.storage();
  platform.random = randomSource;
  std::copy(chip.begin(), chip.end(), platform.chip_id);
  // The start result is stored rather than thrown, so tests can build boards on broken flash and
  // inspect startResult.
  startResult_ = hv_board_start(&board_, &platform, block.data());
}

InProcessBoard::~InProcessBoard() { hv_board_stop(&board_); }

DeviceOpener InProcessBoard::opener() {
  // Each open is counted, and the transport holds a reference to this board, which must outlive
  // it.
  return [this]() -> std::unique_ptr<DeviceTransport> {
    ++opens_;
    return std::make_unique<InProcessTransport>(*this);
  };
}

Bytes InProcessBoard::ed() const { return Bytes(board_.ed_public, board_.ed_public + 32); }

Bytes InProcessBoard::x() const { return Bytes(board_.x_public, board_.x_public + 32); }

// The request is logged before handling, and the hook runs after the board, so it sees and can
// change the real answer.
DevicePayload InProcessBoard::handle(const DevicePayload& request) {
  requests_.push_back(request);
  DevicePayload answer{};
  hv_handle_report(&board_, request.data(), answer.data());
  if (hook_) hook_(request, answer);
  return answer;
}

std::string randomId() { return randomHex(16); }

}  // namespace halyx::test
