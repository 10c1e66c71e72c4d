// The USB transport's choice of board and its report framing, with a stand-in for the HID library.
#include "device/hid_transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "core/crypto/secret.h"

namespace halyx {
namespace {

// A HID library that lists the given devices, opens the paths it is told to, and records the
// reports it is handed. Handles are the address of the opened device's record.
struct FakeHid {
  // One record per path; its address is the handle the open callback returns, and the other
  // callbacks cast the handle back to it.
  struct Device {
    // When false, the open callback returns null for this path.
    bool opens = true;
    // What the read callback returns as the byte count, whatever it wrote into the buffer.
    int getResult = 65;
    // Written into byte 0 of every answer, so a test can hand back a report id other than the one
    // asked for.
    std::uint8_t answerReportId = 1;
    // A copy of every report written to this device, in order.
    std::vector<Bytes> sent;
    bool closed = false;
    // Set on each read: true when every byte after the report id was zero as handed in.
    bool bufferWasClear = true;
  };
  // Returned whole by the listing callback, whatever ids it is asked for.
  std::vector<HidDeviceInfo> listed;
  std::map<std::string, Device> devices;
  // Every path the open callback saw, including refused ones.
  std::vector<std::string> openedPaths;

  // The callbacks capture this object, so it must outlive the library and any device opened from
  // it.
  HidLibrary library() {
    return {[this](std::uint16_t, std::uint16_t) { return listed; },
            [this](const std::string& path) -> void* {
              openedPaths.push_back(path);
              // operator[] makes a default record for an unconfigured path, so such a path opens.
              // std::map keeps element addresses stable, so earlier handles stay valid when new
              // paths are added.
              Device& device = devices[path];
              return device.opens ? &device : nullptr;
            },
            [](void* handle, const std::uint8_t* data, std::size_t size) {
              static_cast<Device*>(handle)->sent.emplace_back(data, data + size);
              // Reports the whole size as written, so every write succeeds.
              return static_cast<int>(size);
            },
            [](void* handle, std::uint8_t* data, std::size_t size) {
              auto* device = static_cast<Device*>(handle);
              // Starts at data + 1 because byte 0 carries the report id the caller asked for.
              device->bufferWasClear = std::all_of(data + 1, data + size, [](std::uint8_t b) { return b == 0; });
              data[0] = device->answerReportId;
              // Every byte past the id becomes 0xEE regardless of getResult, so the test can see
              // which bytes the transport keeps.
              for (std::size_t i = 1; i < size; ++i) data[i] = 0xEE;
              return device->getResult;
            },
            [](void* handle) { static_cast<Device*>(handle)->closed = true; }};
  }
};

HidDeviceInfo listedAs(const std::string& path, std::uint16_t vendor, std::uint16_t product, const std::wstring& name) {
  return {path, vendor, product, name};
}

// Each case lists the boards on offer, the paths whose open fails, and the exact paths the
// transport must try. A board is tried only when both ids match and its product string contains
// "HalyxDM" with that exact case, as a substring ("the HalyxDM board" passes). Tries stop at the
// first board that opens.
TEST(HidTransport, OpensTheFirstBoardThatCallsItselfHalyxDM) {
  struct Case {
    std::string name;
    std::vector<HidDeviceInfo> listed;
    std::vector<std::string> refusing;
    std::vector<std::string> tried;  // the paths opened, in order
    bool found;
  };
  // Worked case "first board will not open": "a" matches but its open returns null, so "b" is
  // tried and opened, giving tried = {"a", "b"}.
  const std::vector<Case> cases = {
      {"one board", {listedAs("a", 0x2E8A, 0xA4D1, L"HalyxDM Verifier")}, {}, {"a"}, true},
      {"right ids, other product string",
       {listedAs("a", 0x2E8A, 0xA4D1, L"Pico"), listedAs("b", 0x2E8A, 0xA4D1, L"the HalyxDM board")}, {}, {"b"}, true},
      {"other product id", {listedAs("a", 0x2E8A, 0x0003, L"HalyxDM")}, {}, {}, false},
      {"other vendor id", {listedAs("a", 0x1234, 0xA4D1, L"HalyxDM")}, {}, {}, false},
      {"name in another case", {listedAs("a", 0x2E8A, 0xA4D1, L"HALYXDM")}, {}, {}, false},
      {"first board will not open",
       {listedAs("a", 0x2E8A, 0xA4D1, L"HalyxDM"), listedAs("b", 0x2E8A, 0xA4D1, L"HalyxDM")}, {"a"}, {"a", "b"}, true},
      {"two boards", {listedAs("a", 0x2E8A, 0xA4D1, L"HalyxDM"), listedAs("b", 0x2E8A, 0xA4D1, L"HalyxDM")}, {},
       {"a"}, true},
      {"nothing listed", {}, {}, {}, false},
  };
  for (const Case& c : cases) {
    FakeHid hid;
    hid.listed = c.listed;
    // Refusals are set before opening because the open callback reads `opens` at that moment.
    for (const std::string& path : c.refusing) hid.devices[path].opens = false;
    const auto device = openHidDevice(hid.library());
    EXPECT_EQ(device != nullptr, c.found) << c.name;
    // An empty expected list shows that a board failing the id or name test is never opened at
    // all.
    EXPECT_EQ(hid.openedPaths, c.tried) << c.name;
  }
}

// The report is 65 bytes, indices 0 to 64. Setting the first, second and last byte shows nothing
// is trimmed or shifted on the way out.
TEST(HidTransport, SendsTheWhole65ByteReportAndClosesTheBoard) {
  FakeHid hid;
  hid.listed = {listedAs("a", 0x2E8A, 0xA4D1, L"HalyxDM")};
  {
    const auto device = openHidDevice(hid.library());
    ASSERT_TRUE(device);
    DeviceReport report{};
    report[0] = 1;
    report[1] = 4;
    report[64] = 9;
    EXPECT_TRUE(device->sendFeatureReport(report));
    ASSERT_EQ(hid.devices["a"].sent.size(), 1u);
    EXPECT_EQ(hid.devices["a"].sent[0], Bytes(report.begin(), report.end()));
    // Still open while the device object is alive; closing happens only when it is destroyed.
    EXPECT_FALSE(hid.devices["a"].closed);
  }
  EXPECT_TRUE(hid.devices["a"].closed);
}

// An answer is taken only when the library returns 3 to 65 bytes and byte 0 is report id 1. A
// count of 2, zero, a negative count, 66, or id 2 is refused.
TEST(HidTransport, TakesAnAnswerOnlyWhenItFitsTheReport) {
  struct Case {
    int returned;
    std::uint8_t reportId;
    bool ok;
  };
  const std::vector<Case> cases = {
      {65, 1, true}, {3, 1, true}, {2, 1, false}, {0, 1, false}, {-1, 1, false}, {66, 1, false}, {65, 2, false},
  };
  for (const Case& c : cases) {
    FakeHid hid;
    hid.listed = {listedAs("a", 0x2E8A, 0xA4D1, L"HalyxDM")};
    hid.devices["a"].getResult = c.returned;
    hid.devices["a"].answerReportId = c.reportId;
    const auto device = openHidDevice(hid.library());
    DeviceReport report;
    // 0x77 in every byte lets bufferWasClear show that the transport zeroes the buffer before the
    // read. The loop below shows that no 0x77 survives.
    report.fill(0x77);
    report[0] = 1;
    EXPECT_EQ(device->getFeatureReport(report), c.ok) << c.returned << " bytes, id " << int(c.reportId);
    EXPECT_TRUE(hid.devices["a"].bufferWasClear) << c.returned;
    // Bytes the library did not hand back read as zero, and a refused answer leaves nothing.
    const std::size_t kept = c.ok ? static_cast<std::size_t>(c.returned) : 0;
    for (std::size_t i = 1; i < report.size(); ++i) {
      EXPECT_EQ(report[i], i < kept ? 0xEE : 0) << c.returned << " bytes, index " << i;
    }
  }
}

// Every open profile's Worker looks for boards on its own thread; the system library must take
// that (its set-up once raced and freed memory twice).
TEST(HidTransport, TheSystemLibraryCanBeAskedFromSeveralThreadsAtOnce) {
  // This is the real system library, so the count depends on the boards attached. The test
  // compares threads with each other, so it holds with none attached.
  const HidLibrary library = systemHidLibrary();
  std::vector<std::thread> threads;
  std::vector<std::size_t> found(8, 0);
  // All threads spin until this flag is set, so their enumerate calls start together and overlap
  // as much as possible.
  std::atomic<bool> go{false};
  for (std::size_t t = 0; t < found.size(); ++t) {
    threads.emplace_back([&library, &found, &go, t] {
      while (!go.load()) std::this_thread::yield();
      // Each thread writes only its own slot, and the slots are read only after every join.
      for (int round = 0; round < 20; ++round) found[t] = library.enumerate(kBoardVendorId, kBoardProductId).size();
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(std::all_of(found.begin(), found.end(), [&](std::size_t n) { return n == found[0]; }))
      << "every thread sees the same boards";
}

}  // namespace
}  // namespace halyx
