// board_reports_fuzz.cpp: the program's readers of verification board answers, fed arbitrary
// feature reports. The first byte picks the operation (identify with or without ids, presence
// check, shared secret, digest signature); the rest is cut into 65-byte answers that the board
// stand-in hands back in turn, the first byte of each saying whether the read succeeds. The
// readers must never crash, throw only their own texts, and never accept what they must refuse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>

#include "core/crypto/init.h"
#include "device/device_protocol.h"

namespace {

using halyx::Bytes;

const std::string kId(32, 'a');

class ScriptedBoard : public halyx::DeviceTransport {
 public:
  ScriptedBoard(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool sendFeatureReport(const halyx::DeviceReport& report) override {
    if (report[0] != halyx::kDeviceReportId) std::abort();
    return true;
  }

  bool getFeatureReport(halyx::DeviceReport& report) override {
    if (size_ < 1 + report.size()) return false;
    const bool ok = data_[0] % 8 != 0;
    std::memcpy(report.data(), data_ + 1, report.size());
    data_ += 1 + report.size();
    size_ -= 1 + report.size();
    return ok;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

void expectText(const std::runtime_error& error, const std::set<std::string>& allowed) {
  if (!allowed.count(error.what())) std::abort();
}

void identify(const halyx::DeviceOpener& open, bool withIds) {
  const halyx::DeviceStatus status = withIds ? halyx::identifyDevice(open, kId, kId, kId, "")
                                             : halyx::identifyDevice(open, "", "", "", "");
  if (status.text.empty()) std::abort();
  if (status.matches && (!status.provisioned || status.ed.size() != 32 || status.x.size() != 32)) std::abort();
  if (status.matches && withIds && status.id1 != kId) std::abort();
}

void presence(const halyx::DeviceOpener& open) {
  // A key no answer can sign for without its secret: nothing may pass.
  halyx::VerifierRecord record{Bytes(32, 0), Bytes(32, 0), kId, kId, kId, ""};
  std::uint32_t last = 3;
  if (halyx::verifyDevicePresent(open, "", "", "", "", record, last) || last != 3) std::abort();
}

void sharedSecret(const halyx::DeviceOpener& open) {
  try {
    if (halyx::deviceSharedSecret(open, Bytes(32, 9)).size() != 32) std::abort();
  } catch (const std::runtime_error& error) {
    expectText(error, {"verification device refused to open this halyx"});
  }
}

void signDigest(const halyx::DeviceOpener& open) {
  try {
    if (halyx::deviceSignDigest(open, Bytes(32, 7)).size() != 64) std::abort();
  } catch (const std::runtime_error& error) {
    expectText(error, {"verification device did not sign"});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = (halyx::initCrypto(), true);
  (void)started;
  if (size == 0) return 0;
  // Every opening of the board continues the same script of answers.
  ScriptedBoard script(data + 1, size - 1);
  const halyx::DeviceOpener open = [&script] {
    struct View : halyx::DeviceTransport {
      explicit View(ScriptedBoard& to) : to(to) {}
      bool sendFeatureReport(const halyx::DeviceReport& report) override { return to.sendFeatureReport(report); }
      bool getFeatureReport(halyx::DeviceReport& report) override { return to.getFeatureReport(report); }
      ScriptedBoard& to;
    };
    return std::unique_ptr<halyx::DeviceTransport>(std::make_unique<View>(script));
  };
  switch (data[0] % 5) {
    case 0: identify(open, false); break;
    case 1: identify(open, true); break;
    case 2: presence(open); break;
    case 3: sharedSecret(open); break;
    default: signDigest(open); break;
  }
  return 0;
}
