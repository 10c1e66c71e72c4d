// hid_transport.h: verification boards on USB, found among the HID devices by vendor 0x2E8A,
// product 0xA4D1 and a product string containing "HalyxDM", and talked to with feature reports.
// The HID library's calls come in as a record so that tests can stand in for the hardware.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/device_transport.h"

namespace halyx {

constexpr std::uint16_t kBoardVendorId = 0x2E8A;
constexpr std::uint16_t kBoardProductId = 0xA4D1;

// One HID device as the library lists it.
struct HidDeviceInfo {
  std::string path;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::wstring product;
};

// The calls the transport makes; the handle is the library's own, opaque here. The report calls
// return what the library returns: the number of bytes moved (report id included), or -1.
struct HidLibrary {
  std::function<std::vector<HidDeviceInfo>(std::uint16_t vendorId, std::uint16_t productId)> enumerate;
  std::function<void*(const std::string& path)> open;
  std::function<int(void* device, const std::uint8_t* data, std::size_t size)> sendFeatureReport;
  std::function<int(void* device, std::uint8_t* data, std::size_t size)> getFeatureReport;
  std::function<void(void* device)> close;
};

// hidapi on the Linux hidraw driver.
HidLibrary systemHidLibrary();

// The first listed board with the right ids and product string that opens, or nothing. Boards
// with the right ids but another product string are skipped.
std::unique_ptr<DeviceTransport> openHidDevice(const HidLibrary& library);

}  // namespace halyx
