// screen_privacy.cpp: capture privacy and the screenshot-hotkey watch on X11.
#include "main/screen_privacy.h"

#include <GLFW/glfw3.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <array>
#include <chrono>

namespace halyx {

CapturePrivacy applyCapturePrivacy(GLFWwindow* /*window*/) {
  // X11 has no request that keeps a window out of other clients' screen captures.
  return CapturePrivacy{};
}

bool hideUi(const CapturePrivacy& privacy, std::uint64_t nowMs, std::uint64_t blankUntilMs) {
  if (privacy.desktopCanExclude && !privacy.captureProtected) return true;
  return nowMs < blankUntilMs;
}

std::uint64_t tickMs() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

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

HeldModifiers modifiersFromGlfw(int glfwMods) {
  return HeldModifiers{(glfwMods & GLFW_MOD_SUPER) != 0, (glfwMods & GLFW_MOD_SHIFT) != 0,
                       (glfwMods & GLFW_MOD_ALT) != 0};
}

namespace {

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
  int xiOpcode = 0;
};

void ScreenshotKeyWatchClose::operator()(ScreenshotKeyWatch* watch) const {
  if (watch->display != nullptr) XCloseDisplay(watch->display);
  delete watch;
}

ScreenshotKeyWatchPtr watchScreenshotKeys() {
  ScreenshotKeyWatchPtr watch(new ScreenshotKeyWatch);
  watch->display = XOpenDisplay(nullptr);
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
  if (XIQueryVersion(watch->display, &major, &minor) != Success) return nullptr;
  std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
  XISetMask(bits.data(), XI_RawKeyPress);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
  XISelectEvents(watch->display, DefaultRootWindow(watch->display), &mask, 1);
  XSync(watch->display, False);
  return watch;
}

namespace {

bool keyDown(Display* display, const std::array<char, 32>& keys, KeySym sym) {
  const KeyCode code = XKeysymToKeycode(display, sym);
  if (code == 0) return false;
  return (keys[code / 8] & (1 << (code % 8))) != 0;
}

HeldModifiers heldModifiers(Display* display) {
  std::array<char, 32> keys{};
  XQueryKeymap(display, keys.data());
  const auto any = [&](KeySym left, KeySym right) {
    return keyDown(display, keys, left) || keyDown(display, keys, right);
  };
  return HeldModifiers{any(XK_Super_L, XK_Super_R), any(XK_Shift_L, XK_Shift_R),
                       any(XK_Alt_L, XK_Alt_R) || any(XK_Meta_L, XK_Meta_R)};
}

bool isHotkeyPress(Display* display, const XIRawEvent& event) {
  const KeySym sym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(event.detail), 0, 0);
  const CaptureKey key = captureKeyFromKeysym(sym);
  if (key == CaptureKey::Other) return false;
  return isScreenshotHotkey(key, heldModifiers(display));
}

}  // namespace

bool screenshotHotkeyPressed(ScreenshotKeyWatch& watch) {
  bool pressed = false;
  while (XPending(watch.display) > 0) {
    XEvent event;
    XNextEvent(watch.display, &event);
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != watch.xiOpcode) continue;
    if (!XGetEventData(watch.display, cookie)) continue;
    if (cookie->evtype == XI_RawKeyPress &&
        isHotkeyPress(watch.display, *static_cast<const XIRawEvent*>(cookie->data))) {
      pressed = true;
    }
    XFreeEventData(watch.display, cookie);
  }
  return pressed;
}

}  // namespace halyx
