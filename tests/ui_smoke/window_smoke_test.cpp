// The real halyxdm window on a virtual X server, as a person meets it: it opens on the sign-in
// panel, hides its picture for a moment after a screenshot hotkey, and closes cleanly.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/ui_window.h"
#include "support/wait.h"
#include "ui_smoke/x_display.h"

namespace halyx {
namespace {

using namespace std::chrono_literals;

const std::string kTitle = "Halyx DM - smoke";

bool isBlack(const test::ImageFacts& facts) {
  return facts.mean < 0.002 && facts.uniqueColours <= 2;
}

// halyxdm on a fresh profile, running until its window closes; `look` (lines of
// appearance.txt) replaces the default appearance when given.
class RunningHalyxdm {
 public:
  explicit RunningHalyxdm(const std::string& look = "") {
    if (!look.empty()) {
      std::filesystem::create_directories(data_.path() / "HalyxDM");
      std::ofstream(data_.path() / "HalyxDM" / "appearance.txt") << look;
    }
    const auto env = env_;
    run_ = std::async(std::launch::async, [env] {
      return test::runProcess({HALYXDM_EXECUTABLE, "--profile", "smoke"}, env, 120s);
    });
  }
  ~RunningHalyxdm() {
    if (run_.valid()) run_.wait();
  }

  // Runs a second halyxdm on the same profile and data root to its end.
  test::ProcessResult runAnother() const {
    return test::runProcess({HALYXDM_EXECUTABLE, "--profile", "smoke"}, env_, 120s);
  }

  // Waits for the process to end (the window must have been asked to close) and returns how.
  test::ProcessResult finish() { return run_.get(); }

  const std::filesystem::path& dataDir() const { return data_.path(); }

 private:
  test::TempDir data_;
  std::vector<std::string> env_ = test::halyxdmEnvironment(data_.path());
  std::future<test::ProcessResult> run_;
};

class WindowSmoke : public ::testing::Test {
 protected:
  explicit WindowSmoke(const std::string& look = "") : halyxdm_(look) {}

  // The window once it is mapped and drawing something other than black.
  Window waitForFirstFrames() {
    std::optional<Window> window;
    EXPECT_TRUE(test::waitFor([&] { return (window = x_.findWindow(kTitle)).has_value(); }, 60s))
        << "no window titled " << kTitle;
    if (!window) return 0;
    EXPECT_TRUE(test::waitFor([&] { return !isBlack(shot(*window)); }, 60s))
        << "the window stayed black";
    return *window;
  }

  test::ImageFacts shot(Window window, bool centreOnly = false) {
    const auto file = shots_.path() / "shot.png";
    std::filesystem::remove(file);
    if (!test::screenshot(window, file)) return {};
    return test::measureImage(file, centreOnly).value_or(test::ImageFacts{});
  }

  void closeAndExpectCleanEnd(Window window) {
    x_.requestClose(window);
    const test::ProcessResult result = halyxdm_.finish();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("runtime error"), std::string::npos) << result.err;
  }

  test::XConnection x_;
  test::TempDir shots_;
  RunningHalyxdm halyxdm_;
};

TEST_F(WindowSmoke, OpensOnTheSignInPanelAndClosesCleanly) {
  const Window window = waitForFirstFrames();
  ASSERT_NE(window, 0u);
  const test::ImageFacts whole = shot(window);
  const test::ImageFacts centre = shot(window, true);
  EXPECT_GT(whole.mean, 0.02) << "not a black window";
  EXPECT_GT(whole.uniqueColours, 16) << "not a blank window";
  // The sign-in panel sits in the middle: a surface of its own with text on it, whose
  // anti-aliased edges make many shades.
  EXPECT_GT(centre.uniqueColours, 32) << "no text in the middle of the window";
  closeAndExpectCleanEnd(window);
  EXPECT_TRUE(std::filesystem::exists(halyxdm_.dataDir() / "HalyxDM" / "profiles" / "smoke"));
}

// On a solid background the panes are even, so that a square of the panel's margin is empty
// (over an animated backdrop the translucent panes show its stars).
class WindowSmokeOnSolid : public WindowSmoke {
 protected:
  WindowSmokeOnSolid() : WindowSmoke("bg=1\n") {}
};

// The icons are rasterised and uploaded at start-up: the sign-in heading's mark, left of its
// title (placed by the same screen drawn headless at the window's size), has strokes in it, and
// the same square further left, inside the panel's margin, has none.
TEST_F(WindowSmokeOnSolid, TheSignInHeadingCarriesItsIcon) {
  const Window window = waitForFirstFrames();
  ASSERT_NE(window, 0u);
  std::this_thread::sleep_for(1s);
  const auto [width, height] = x_.size(window);
  test::UiWindow oracle(static_cast<float>(width), static_cast<float>(height));
  oracle.ui.frames(2);
  const auto title = oracle.ui.find("Log in or create an account");
  ASSERT_TRUE(title.has_value());
  const auto heading = oracle.ui.find("Halyx DM");
  ASSERT_TRUE(heading.has_value());
  const auto file = shots_.path() / "heading.png";
  ASSERT_TRUE(test::screenshot(window, file));
  const int iconLeft = static_cast<int>(title->min.x);
  const int iconTop = static_cast<int>(heading->min.y);
  const auto icon = test::measureRegion(file, {iconLeft, iconTop, 22, 22});
  const auto margin = test::measureRegion(file, {iconLeft - 26, iconTop, 22, 22});
  ASSERT_TRUE(icon && margin);
  EXPECT_GT(icon->uniqueColours, 8) << "no icon in front of the heading";
  EXPECT_LE(margin->uniqueColours, 2) << "the square used for comparison is not empty";
  closeAndExpectCleanEnd(window);
}

TEST_F(WindowSmoke, AScreenshotHotkeyHidesThePictureForAMoment) {
  const Window window = waitForFirstFrames();
  ASSERT_NE(window, 0u);
  struct Hotkey {
    std::string name;
    std::vector<std::string> keys;
  };
  const std::vector<Hotkey> hotkeys = {{"Print", {"Print"}},
                                       {"Super+Shift+S", {"Super_L", "Shift_L", "s"}},
                                       {"Super+Alt+G", {"Super_L", "Alt_L", "g"}},
                                       {"Super+Alt+R", {"Super_L", "Alt_L", "r"}}};
  for (const Hotkey& hotkey : hotkeys) {
    // Repeating the hotkey keeps the picture hidden, so a slow machine still sees it.
    std::atomic<bool> pressing = true;
    std::thread presser([&] {
      test::XConnection hands;
      while (pressing) {
        hands.pressKeys(hotkey.keys);
        std::this_thread::sleep_for(300ms);
      }
    });
    const bool hidden = test::waitFor([&] { return isBlack(shot(window)); }, 30s);
    pressing = false;
    presser.join();
    EXPECT_TRUE(hidden) << hotkey.name << " did not hide the picture";
    EXPECT_TRUE(test::waitFor([&] { return !isBlack(shot(window)); }, 30s))
        << "the picture did not come back after " << hotkey.name;
  }
  // Keys that are no hotkey leave the picture alone.
  x_.pressKeys({"Super_L", "s"});
  x_.pressKeys({"Shift_L", "s"});
  std::this_thread::sleep_for(300ms);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(isBlack(shot(window))) << "after Super+S or Shift+S";
  closeAndExpectCleanEnd(window);
}

TEST_F(WindowSmoke, ASecondWindowOnTheSameProfileIsRefused) {
  const Window window = waitForFirstFrames();
  ASSERT_NE(window, 0u);
  const test::ProcessResult second = halyxdm_.runAnother();
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(second.err, "This profile is already open in another Halyx DM window.\n");
  EXPECT_FALSE(isBlack(shot(window))) << "the first window is still there";
  closeAndExpectCleanEnd(window);
}

TEST_F(WindowSmoke, SigtermClosesTheWindowLikeTheUserDoes) {
  const Window window = waitForFirstFrames();
  ASSERT_NE(window, 0u);
  // The test does not know the pid through runProcess; the window's _NET_WM_PID names it.
  const pid_t pid = x_.windowPid(window);
  ASSERT_GT(pid, 0);
  kill(pid, SIGTERM);
  const test::ProcessResult result = halyxdm_.finish();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
}

TEST(WindowStart, WithoutOpenGL33ItSaysSoAndEndsWithOne) {
  test::TempDir data;
  // Mesa then offers at most OpenGL 3.2, as an old driver would.
  const auto result = test::runProcess(
      {HALYXDM_EXECUTABLE, "--profile", "old-gl"},
      test::halyxdmEnvironment(data.path(), {"MESA_GL_VERSION_OVERRIDE=3.2"}),
      120s);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "OpenGL 3.3 is not available.\n");
}

}  // namespace
}  // namespace halyx
