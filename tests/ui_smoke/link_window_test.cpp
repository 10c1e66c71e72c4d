// A second computer joins an account through its window: on the virtual X server a fresh halyxdm
// is driven through the X server's test extension to "Link this PC to an existing account", shows
// the link code and the fingerprint where its screen puts them, and becomes alice's device once
// her primary device (a Core in the test) approves the code the relay holds.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/devices/account_fetch.h"
#include "core/devices/device_link.h"
#include "core/vault/halyx_file.h"
#include "support/hex.h"
#include "support/local_stack.h"
#include "support/people.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/ui_window.h"
#include "support/wait.h"
#include "ui_smoke/x_display.h"

namespace halyx {
namespace {

using namespace std::chrono_literals;

const std::string kLaptopPin = "laptop pin 1234";

struct PendingOffer {
  std::string code;
  Bytes dsk;
};

// The link offer waiting in the relay's store, read as the relay keeps it.
std::optional<PendingOffer> pendingOffer(const std::filesystem::path& store) {
  sqlite3* db = nullptr;
  std::optional<PendingOffer> offer;
  if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT code, dsk FROM link_offers WHERE done = 0", -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW) {
      const auto* key = static_cast<const std::uint8_t*>(sqlite3_column_blob(query, 1));
      offer = PendingOffer{reinterpret_cast<const char*>(sqlite3_column_text(query, 0)),
                           Bytes(key, key + sqlite3_column_bytes(query, 1))};
    }
    sqlite3_finalize(query);
  }
  sqlite3_close(db);
  return offer;
}

test::ImageRegion regionOf(const test::DrawnText& text) {
  return test::ImageRegion{static_cast<int>(text.min.x), static_cast<int>(text.min.y),
                           static_cast<int>(text.max.x - text.min.x) + 1, static_cast<int>(text.max.y - text.min.y) + 1};
}

TEST(LinkWindow, ANewPCShowsItsCodeAndFingerprintAndJoinsOnceApproved) {
  test::LocalStack stack;
  const auto alice = test::signedUp(stack, "alice");
  test::XConnection x;
  test::TempDir shots;
  const auto env = test::halyxdmEnvironment(stack.dataRoot(), stack.programSettings());
  auto run = std::async(std::launch::async, [env] {
    return test::runProcess({HALYXDM_EXECUTABLE, "--profile", "laptop"}, env, 300s);
  });
  std::optional<Window> found;
  ASSERT_TRUE(test::waitFor([&] { return (found = x.findWindow("Halyx DM - laptop")).has_value(); }, 60s));
  const Window window = *found;
  // However the test ends, the window is asked to close, so that halyxdm ends with it.
  struct CloseAtEnd {
    const test::XConnection& x;
    Window window;
    ~CloseAtEnd() { x.requestClose(window); }
  } closeAtEnd{x, window};
  std::this_thread::sleep_for(2s);  // mapped at its final size, drawing
  const auto [width, height] = x.size(window);
  test::UiWindow oracle(static_cast<float>(width), static_cast<float>(height));
  const auto click = [&](const std::string& text) {
    oracle.ui.frames(2);
    const auto drawn = oracle.ui.find(text);
    ASSERT_TRUE(drawn) << "the window draws no \"" << text << "\"";
    ASSERT_TRUE(oracle.ui.clickText(text));
    x.raise(window);
    x.click(window, drawn->centre().x, drawn->centre().y);
  };

  click("Link this PC to an existing account");
  click("Linux PC");
  x.type("laptop");
  x.tap({"Tab"});
  x.type(kLaptopPin);
  oracle.ui.type("laptop");
  oracle.ui.pressKey(ImGuiKey_Tab);
  oracle.ui.type(kLaptopPin);
  click("Start linking");

  std::optional<PendingOffer> offer;
  ASSERT_TRUE(test::waitFor([&] { return (offer = pendingOffer(stack.relay().dataDir() / "store.sqlite")).has_value(); },
                            60s))
      << "no link offer reached the relay";
  const std::string code = groupedDeviceId(deviceIdFromKey(offer->dsk));
  const std::string fingerprint = linkFingerprint(offer->dsk);

  // The window shows both where its screen draws them.
  oracle.snapshot.linkPending = true;
  oracle.snapshot.linkCode = code;
  oracle.snapshot.linkFingerprint = fingerprint;
  oracle.ui.frames(2);
  // Found by their starts: the reader of drawn text may miss a glyph of the heading font.
  const auto codeText = oracle.ui.find(code.substr(0, 14));
  const auto fingerprintText = oracle.ui.find(fingerprint.substr(0, 14));
  ASSERT_TRUE(codeText && fingerprintText);
  std::this_thread::sleep_for(1s);
  const auto waiting = shots.path() / "waiting.png";
  x.raise(window);
  ASSERT_TRUE(test::screenshot(window, waiting));
  for (const auto& text : {*codeText, *fingerprintText}) {
    const auto facts = test::measureRegion(waiting, regionOf(text));
    ASSERT_TRUE(facts);
    EXPECT_GT(facts->uniqueColours, 8) << "no text where the window draws \"" << text.text << "\"";
  }

  // alice compares the fingerprint and approves.
  const LinkOffer looked = linkLookup(*alice, RelayKind::Duz, offer->code);
  EXPECT_EQ(looked.fingerprint, fingerprint);
  linkComplete(*alice, RelayKind::Duz, offer->code, looked);
  ASSERT_TRUE(test::waitFor(
      [&] {
        try {
          HalyxFile file(stack.profileDir("laptop") / "halyx.json", TpmConfig{});
          const SecretBytes text = file.open(kLaptopPin);
          return loadState(nlohmann::json::parse(text.begin(), text.end())).identity.handle == "alice";
        } catch (const std::exception&) {
          return false;
        }
      },
      90s))
      << "the laptop never became alice's device";

  x.requestClose(window);
  const test::ProcessResult result = run.get();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
  if (HasFailure()) {
    const auto kept = std::filesystem::current_path() / "artefacts" / "link_window";
    std::filesystem::create_directories(kept);
    std::filesystem::copy_file(waiting, kept / "waiting.png", std::filesystem::copy_options::overwrite_existing);
  }
}

}  // namespace
}  // namespace halyx
