// The screenshot-hotkey rule and when frames carry no UI.
#include "main/screen_privacy.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halyx {
namespace {

// Each row is checked against isScreenshotHotkey. In these rows Print counts with any tracked
// modifiers, including none. S counts only with Super and Shift, and Alt may also be held. G and R
// count with Super and Alt but not with Super and Shift. R stops counting once Shift joins Super
// and Alt. Other never counts.
TEST(ScreenshotHotkey, PrintAloneOrSuperShiftSOrSuperAltGAndR) {
  struct Case {
    std::string name;
    CaptureKey key;
    HeldModifiers held;
    bool hotkey;
  };
  const HeldModifiers none{};
  const HeldModifiers ctrlOnly{};  // Ctrl is not tracked: Print with it is Print all the same
  // Brace order is super, shift, alt, matching the fields read at the later assertions and the
  // names of these constants.
  const HeldModifiers super{true, false, false};
  const HeldModifiers superShift{true, true, false};
  const HeldModifiers superAlt{true, false, true};
  const HeldModifiers superShiftAlt{true, true, true};
  const HeldModifiers shift{false, true, false};
  const HeldModifiers alt{false, false, true};
  const std::vector<Case> cases = {
      {"Print", CaptureKey::Print, none, true},
      {"Ctrl+Print", CaptureKey::Print, ctrlOnly, true},
      {"Alt+Print", CaptureKey::Print, alt, true},
      {"Super+Shift+Print", CaptureKey::Print, superShift, true},
      {"Super+Alt+Print", CaptureKey::Print, superAlt, true},
      {"Super+Shift+S", CaptureKey::S, superShift, true},
      {"Super+Alt+G", CaptureKey::G, superAlt, true},
      {"Super+Alt+R", CaptureKey::R, superAlt, true},
      {"S", CaptureKey::S, none, false},
      {"Shift+S", CaptureKey::S, shift, false},
      {"Super+S", CaptureKey::S, super, false},
      {"Super+Alt+S", CaptureKey::S, superAlt, false},
      {"Alt+G", CaptureKey::G, alt, false},
      {"Super+G", CaptureKey::G, super, false},
      {"Super+Shift+G", CaptureKey::G, superShift, false},
      {"Super+Shift+Alt+R", CaptureKey::R, superShiftAlt, false},
      {"Super+Shift+Alt+S", CaptureKey::S, superShiftAlt, true},
      {"Super+Shift+other", CaptureKey::Other, superShift, false},
      {"Super+Alt+other", CaptureKey::Other, superAlt, false},
  };
  for (const Case& c : cases) {
    // The row name goes into the failure message, so a failing combination can be told apart
    // within the single loop.
    EXPECT_EQ(isScreenshotHotkey(c.key, c.held), c.hotkey) << c.name;
  }
}

TEST(ScreenshotHotkey, ReadsGlfwKeysAndModifiers) {
  EXPECT_EQ(captureKeyFromGlfw(GLFW_KEY_PRINT_SCREEN), CaptureKey::Print);
  EXPECT_EQ(captureKeyFromGlfw(GLFW_KEY_S), CaptureKey::S);
  EXPECT_EQ(captureKeyFromGlfw(GLFW_KEY_G), CaptureKey::G);
  EXPECT_EQ(captureKeyFromGlfw(GLFW_KEY_R), CaptureKey::R);
  EXPECT_EQ(captureKeyFromGlfw(GLFW_KEY_A), CaptureKey::Other);
  // Control is set next to Super and Alt. The result shows only those two, and Shift is false
  // because its bit was never set.
  const HeldModifiers held = modifiersFromGlfw(GLFW_MOD_SUPER | GLFW_MOD_ALT | GLFW_MOD_CONTROL);
  EXPECT_TRUE(held.super);
  EXPECT_FALSE(held.shift);
  EXPECT_TRUE(held.alt);
  // Super+Shift+S is checked from raw GLFW values through both converters, not from ready-made
  // enums.
  EXPECT_TRUE(isScreenshotHotkey(captureKeyFromGlfw(GLFW_KEY_S),
                                 modifiersFromGlfw(GLFW_MOD_SUPER | GLFW_MOD_SHIFT)));
}

// The cases treat the third argument as the moment blanking ends and the second as the current
// time. 2499 against 2500 hides the UI, while 2500 against 2500 draws it, so the end is exclusive.
// A zero end never hides on a desktop that cannot exclude capture.
TEST(HideUi, OnlyForAMomentAfterAHotkeyOnADesktopThatCannotExcludeCapture) {
  const CapturePrivacy x11{};  // what this desktop reports: nothing can be excluded
  EXPECT_FALSE(hideUi(x11, 1000, 0)) << "a window that can never be protected is still drawn";
  EXPECT_TRUE(hideUi(x11, 1000, 1000 + kScreenshotBlankMs));
  EXPECT_TRUE(hideUi(x11, 2499, 2500));
  EXPECT_FALSE(hideUi(x11, 2500, 2500));
  // Fields are desktopCanExclude then captureProtected. When the desktop could exclude the window
  // but protection was not applied, the UI stays hidden regardless of time.
  const CapturePrivacy refused{true, false};
  EXPECT_TRUE(hideUi(refused, 1000, 0)) << "a desktop that could but did not protect: no UI";
  // Even a protected window blanks during the moment after a hotkey: 1000 against 1200 hides.
  const CapturePrivacy protectedWindow{true, true};
  EXPECT_FALSE(hideUi(protectedWindow, 1000, 0));
  EXPECT_TRUE(hideUi(protectedWindow, 1000, 1200));
}

TEST(CapturePrivacy, ThisDesktopReportsTheWindowAsUnprotectedButDrawable) {
  // A null window is passed. This desktop reports both flags false, the same as the
  // default-constructed value used for x11 above.
  const CapturePrivacy privacy = applyCapturePrivacy(nullptr);
  EXPECT_FALSE(privacy.desktopCanExclude);
  EXPECT_FALSE(privacy.captureProtected);
}

}  // namespace
}  // namespace halyx
