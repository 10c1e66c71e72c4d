// screen_privacy.cpp: capture privacy and the screenshot-hotkey watch on X11.
#include "main/screen_privacy.h"

#include <GLFW/glfw3.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <array>
#include <bitset>
#include <chrono>

namespace halyx {

// Always reports that nothing can be excluded, so hideUi rests on the hotkey deadline alone.
CapturePrivacy applyCapturePrivacy(GLFWwindow* /*window*/) {
  // X11 has no request that keeps a window out of other clients' screen captures.
  return CapturePrivacy{};
}

// The UI is hidden for as long as an exclusion the desktop offers is not in force. Otherwise it is
// hidden only while nowMs < blankUntilMs: a hotkey at tick 10000 sets 11500, and frames up to tick
// 11499 are hidden.
bool hideUi(const CapturePrivacy& privacy, std::uint64_t nowMs, std::uint64_t blankUntilMs) {
  if (privacy.desktopCanExclude && !privacy.captureProtected) return true;
  return nowMs < blankUntilMs;
}

// Uses steady_clock, which never jumps with the wall clock, so a clock change cannot cut a blank
// period short or stretch it.
std::uint64_t tickMs() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// Print counts with any modifiers. Every other key needs Super, and Shift is tested before Alt, so
// Super+Shift+Alt+G is not a hotkey while Super+Shift+S is.
bool isScreenshotHotkey(CaptureKey key, HeldModifiers held) {
  if (key == CaptureKey::Print) return true;
  if (!held.super) return false;
  if (held.shift) return key == CaptureKey::S;
  if (held.alt) return key == CaptureKey::G || key == CaptureKey::R;
  return false;
}

CaptureKey captureKeyFromGlfw(int glfwKey) {
  switch (glfwKey) {
    case GLFW_KEY_PRINT_SCREEN:
      return CaptureKey::Print;
    case GLFW_KEY_S:
      return CaptureKey::S;
    case GLFW_KEY_G:
      return CaptureKey::G;
    case GLFW_KEY_R:
      return CaptureKey::R;
    default:
      return CaptureKey::Other;
  }
}

// Each flag is its own bit of GLFW's modifier mask, given in the field order super, shift, alt.
HeldModifiers modifiersFromGlfw(int glfwMods) {
  return HeldModifiers{(glfwMods & GLFW_MOD_SUPER) != 0, (glfwMods & GLFW_MOD_SHIFT) != 0,
                       (glfwMods & GLFW_MOD_ALT) != 0};
}

namespace {

// Both cases of each letter map to the same key, so the result does not depend on which case the
// keysym lookup gives.
CaptureKey captureKeyFromKeysym(KeySym sym) {
  switch (sym) {
    case XK_Print:
      return CaptureKey::Print;
    case XK_s:
    case XK_S:
      return CaptureKey::S;
    case XK_g:
    case XK_G:
      return CaptureKey::G;
    case XK_r:
    case XK_R:
      return CaptureKey::R;
    default:
      return CaptureKey::Other;
  }
}

}  // namespace

struct ScreenshotKeyWatch {
  Display* display = nullptr;
  // XInput's major opcode, which screenshotHotkeyPressed uses to recognise the extension's generic
  // events.
  int xiOpcode = 0;
  // Which keys are down, by key code, followed through the raw presses and releases in the order
  // they happened: asking the server at reading time would miss modifiers already let go.
  std::bitset<256> down;
};

// Serves as ScreenshotKeyWatchPtr's deleter, so each early null return in watchScreenshotKeys also
// closes the connection it had opened.
void ScreenshotKeyWatchClose::operator()(ScreenshotKeyWatch* watch) const {
  if (watch->display != nullptr) XCloseDisplay(watch->display);
  delete watch;
}

ScreenshotKeyWatchPtr watchScreenshotKeys() {
  ScreenshotKeyWatchPtr watch(new ScreenshotKeyWatch);
  watch->display = XOpenDisplay(nullptr);
  // From here on, each failure returns null and the dropped pointer closes the display.
  if (watch->display == nullptr) return nullptr;
  int firstEvent = 0;
  int firstError = 0;
  if (!XQueryExtension(watch->display, "XInputExtension", &watch->xiOpcode, &firstEvent,
                       &firstError)) {
    return nullptr;
  }
  // Raw events reach the root window whatever holds a grab from XInput 2.1 on.
  int major = 2;
  int minor = 1;
  // XIQueryVersion fails when the server cannot give at least the requested 2.1.
  if (XIQueryVersion(watch->display, &major, &minor) != Success) return nullptr;
  // Only raw presses and releases are selected, from all master devices, on the root window.
  std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
  XISetMask(bits.data(), XI_RawKeyPress);
  XISetMask(bits.data(), XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
  XISelectEvents(watch->display, DefaultRootWindow(watch->display), &mask, 1);
  // Keys already held when the watch starts.
  std::array<char, 32> keys{};
  // XQueryKeymap fills 32 bytes with one bit per key code: bit code % 8 of byte code / 8. Code 50,
  // for example, is bit 2 of byte 6.
  XQueryKeymap(watch->display, keys.data());
  for (std::size_t code = 0; code < watch->down.size(); ++code) {
    watch->down[code] = (keys[code / 8] & (1 << (code % 8))) != 0;
  }
  // Waits until the server has taken the selection, so every raw event after this point is
  // delivered.
  XSync(watch->display, False);
  return watch;
}

namespace {

KeySym keysymOf(Display* display, int code) {
  // Group 0, level 0: the unshifted keysym, so the modifiers held do not change which key a code
  // is.
  return XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0);
}

// Modifiers come from the followed down set, not from the server. Left and right keys both count,
// and Meta counts as Alt.
HeldModifiers heldModifiers(const ScreenshotKeyWatch& watch) {
  HeldModifiers held;
  for (std::size_t code = 0; code < watch.down.size(); ++code) {
    if (!watch.down[code]) continue;
    switch (keysymOf(watch.display, static_cast<int>(code))) {
      case XK_Super_L:
      case XK_Super_R:
        held.super = true;
        break;
      case XK_Shift_L:
      case XK_Shift_R:
        held.shift = true;
        break;
      case XK_Alt_L:
      case XK_Alt_R:
      case XK_Meta_L:
      case XK_Meta_R:
        held.alt = true;
        break;
      default:
        break;
    }
  }
  return held;
}

// Follows one raw key event; true when it was a screenshot hotkey going down.
bool followKey(ScreenshotKeyWatch& watch, int type, int code) {
  // Codes outside the bitset's 0 to 255 are neither followed nor reported.
  if (code < 0 || static_cast<std::size_t>(code) >= watch.down.size()) return false;
  if (type == XI_RawKeyRelease) {
    watch.down[static_cast<std::size_t>(code)] = false;
    return false;
  }
  // Every press is recorded before the test, so after Super and then Shift go down, a press of S
  // finds both held.
  watch.down[static_cast<std::size_t>(code)] = true;
  const CaptureKey key = captureKeyFromKeysym(keysymOf(watch.display, code));
  if (key == CaptureKey::Other) return false;
  return isScreenshotHotkey(key, heldModifiers(watch));
}

}  // namespace

bool screenshotHotkeyPressed(ScreenshotKeyWatch& watch) {
  bool pressed = false;
  // Drains the queue without blocking and keeps reading after a hotkey, so that every later
  // release still clears its bit.
  while (XPending(watch.display) > 0) {
    XEvent event;
    XNextEvent(watch.display, &event);
    XGenericEventCookie* cookie = &event.xcookie;
    // Skips events that are not XInput's. When XGetEventData fails there is no data to read or
    // free.
    if (cookie->type != GenericEvent || cookie->extension != watch.xiOpcode) continue;
    if (!XGetEventData(watch.display, cookie)) continue;
    if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
      const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
      if (followKey(watch, cookie->evtype, raw->detail)) pressed = true;
    }
    // Each cookie whose data was fetched is freed, whatever its event type.
    XFreeEventData(watch.display, cookie);
  }
  return pressed;
}

}  // namespace halyx
