// The desktop-wide watch of screenshot hotkeys on a real X server, with keys pressed as a person
// would: it sees them without the program's window having the focus (there is no window at all).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "main/screen_privacy.h"
#include "support/wait.h"
#include "ui_smoke/x_display.h"

namespace halyx {
namespace {

using namespace std::chrono_literals;

// Whether the watch reports a hotkey after `keys` were pressed and released.
bool seesHotkey(ScreenshotKeyWatch& watch, const test::XConnection& hands,
                const std::vector<std::string>& keys) {
  hands.pressKeys(keys);
  // A hotkey shows up at once; give other presses time to arrive and be judged.
  return test::waitFor([&] { return screenshotHotkeyPressed(watch); }, 500ms);
}

TEST(ScreenshotKeyWatch, SeesTheDesktopsScreenshotHotkeysAndNothingElse) {
  ScreenshotKeyWatchPtr watch = watchScreenshotKeys();
  ASSERT_TRUE(watch) << "the virtual X server offers XInput 2";
  const test::XConnection hands;
  struct Case {
    std::vector<std::string> keys;
    bool hotkey;
  };
  const std::vector<Case> cases = {
      {{"Print"}, true},
      {{"a"}, false},
      {{"Control_L", "Print"}, true},
      {{"Super_L", "s"}, false},
      {{"Super_L", "Shift_L", "s"}, true},
      {{"Shift_L", "s"}, false},
      {{"Super_L", "Alt_L", "g"}, true},
      {{"Super_L", "Alt_L", "r"}, true},
      {{"Alt_L", "r"}, false},
      {{"Super_R", "Shift_R", "s"}, true},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& key : c.keys) name += key + " ";
    EXPECT_EQ(seesHotkey(*watch, hands, c.keys), c.hotkey) << name;
  }
}

}  // namespace
}  // namespace halyx
