// hid_transport.cpp: the USB HID transport on hidapi's hidraw backend.
#include "device/hid_transport.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <mutex>
#include <string_view>
#include <utility>

namespace halyx {
namespace {

constexpr std::wstring_view kBoardProductMark = L"HalyxDM";
// The shortest useful answer: report id, echoed command and status byte.
constexpr int kShortestAnswer = 3;

class HidTransport : public DeviceTransport {
 public:
  HidTransport(HidLibrary library, void* device) : library_(std::move(library)), device_(device) {}
  ~HidTransport() override { library_.close(device_); }
  HidTransport(const HidTransport&) = delete;
  HidTransport& operator=(const HidTransport&) = delete;

  bool sendFeatureReport(const DeviceReport& report) override {
    return library_.sendFeatureReport(device_, report.data(), report.size()) == static_cast<int>(report.size());
  }

  // The buffer is cleared before the call, and whatever the library did not fill stays clear, so a
  // short answer never carries bytes of an earlier one.
  bool getFeatureReport(DeviceReport& report) override {
    const std::uint8_t reportId = report[0];
    report.fill(0);
    report[0] = reportId;
    const int got = library_.getFeatureReport(device_, report.data(), report.size());
    if (got < kShortestAnswer || got > static_cast<int>(report.size()) || report[0] != reportId) {
      report.fill(0);
      return false;
    }
    std::fill(report.begin() + got, report.end(), std::uint8_t{0});
    return true;
  }

 private:
  HidLibrary library_;
  void* device_;
};

// hidapi's set-up is not safe to run from two threads at once, and every Worker of the process
// (one per open profile) looks for boards: the library is set up once, and enumerating and opening,
// which set it up on demand, go one at a time.
std::mutex& hidLibraryMutex() {
  static std::mutex mutex;
  return mutex;
}

void setUpHidLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { hid_init(); });
}

std::vector<HidDeviceInfo> enumerateHid(std::uint16_t vendorId, std::uint16_t productId) {
  setUpHidLibrary();
  const std::lock_guard lock(hidLibraryMutex());
  std::vector<HidDeviceInfo> found;
  hid_device_info* list = hid_enumerate(vendorId, productId);
  for (const hid_device_info* item = list; item != nullptr; item = item->next) {
    found.push_back({item->path ? item->path : "", item->vendor_id, item->product_id,
                     item->product_string ? item->product_string : L""});
  }
  hid_free_enumeration(list);
  return found;
}

bool isBoard(const HidDeviceInfo& info) {
  return info.vendorId == kBoardVendorId && info.productId == kBoardProductId &&
         info.product.find(kBoardProductMark) != std::wstring::npos;
}

}  // namespace

HidLibrary systemHidLibrary() {
  return {enumerateHid,
          [](const std::string& path) -> void* {
            setUpHidLibrary();
            const std::lock_guard lock(hidLibraryMutex());
            return hid_open_path(path.c_str());
          },
          [](void* device, const std::uint8_t* data, std::size_t size) {
            return hid_send_feature_report(static_cast<hid_device*>(device), data, size);
          },
          [](void* device, std::uint8_t* data, std::size_t size) {
            return hid_get_feature_report(static_cast<hid_device*>(device), data, size);
          },
          [](void* device) { hid_close(static_cast<hid_device*>(device)); }};
}

std::unique_ptr<DeviceTransport> openHidDevice(const HidLibrary& library) {
  for (const HidDeviceInfo& info : library.enumerate(kBoardVendorId, kBoardProductId)) {
    if (!isBoard(info)) continue;
    void* device = library.open(info.path);
    if (device != nullptr) return std::make_unique<HidTransport>(library, device);
  }
  return nullptr;
}

}  // namespace halyx
