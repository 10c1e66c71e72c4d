// screen_privacy.h: keeps the window's contents out of screenshots as far as the desktop allows.
// An X11 desktop has no way to exclude a window from capture, so there the window is drawn and
// the only measure is the hotkey rule: for a moment after any screenshot hotkey of the desktop,
// frames are presented without the UI.
#pragma once

#include <cstdint>
#include <memory>

struct GLFWwindow;

namespace halyx {

// What the desktop does against capture of the window.
struct CapturePrivacy {
  bool desktopCanExclude = false;  // the desktop offers a way to leave a window out of capture
  bool captureProtected = false;   // and it is in force for the window now
};

// Asks the desktop to leave `window` out of screenshots, recordings and screen sharing, and says
// what it managed. Safe with a null window (nothing to protect). On X11 nothing can be asked.
CapturePrivacy applyCapturePrivacy(GLFWwindow* window);

// How long after a screenshot hotkey the UI stays hidden.
inline constexpr std::uint64_t kScreenshotBlankMs = 1500;

// Whether a frame is presented without its UI: while the desktop could exclude the window but
// does not, and until `blankUntilMs` (milliseconds of the monotonic clock) after a hotkey.
bool hideUi(const CapturePrivacy& privacy, std::uint64_t nowMs, std::uint64_t blankUntilMs);

// The monotonic clock in milliseconds, the time base of blankUntil.
std::uint64_t tickMs();

// The keys that take part in the desktop's screenshot shortcuts.
enum class CaptureKey { Print, S, G, R, Other };

// The modifier keys held while a key went down.
struct HeldModifiers {
  bool super = false;
  bool shift = false;
  bool alt = false;
};

// Whether a key going down starts a screenshot or recording: Print on its own or with any
// modifier; with Super and Shift held, S; with Super and Alt held (and no Shift), G or R.
bool isScreenshotHotkey(CaptureKey key, HeldModifiers held);

// The key and modifiers of a GLFW key event.
CaptureKey captureKeyFromGlfw(int glfwKey);
HeldModifiers modifiersFromGlfw(int glfwMods);

// A desktop-wide watch of key presses through XInput2 raw key events on the root window, on a
// connection of its own (GLFW's drops events it did not ask for). It keeps which keys are down
// (to know the modifiers of a press) and nothing else: no history of what was typed.
struct ScreenshotKeyWatch;
struct ScreenshotKeyWatchClose {
  void operator()(ScreenshotKeyWatch* watch) const;
};
using ScreenshotKeyWatchPtr = std::unique_ptr<ScreenshotKeyWatch, ScreenshotKeyWatchClose>;

// Starts the watch on the X server of DISPLAY; null when the server offers no XInput 2 (then the
// window's own key events are the only source).
ScreenshotKeyWatchPtr watchScreenshotKeys();

// Reads every key press that arrived since the last call, without waiting; true when one of
// them was a screenshot hotkey.
bool screenshotHotkeyPressed(ScreenshotKeyWatch& watch);

}  // namespace halyx
