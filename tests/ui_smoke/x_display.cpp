// x_display.cpp: the window tests' hands and eyes on the virtual X server.
#include "ui_smoke/x_display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <X11/keysym.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <stdexcept>

#include "support/process.h"

namespace halyx::test {

namespace {

// Xlib's default handler ends the process on any error, such as a request about a window that
// closed meanwhile; the tests judge what they see instead.
int ignoreXErrors(Display* /*display*/, XErrorEvent* /*error*/) { return 0; }

}  // namespace

XConnection::XConnection() : display_(XOpenDisplay(nullptr)) {
  if (display_ == nullptr) throw std::runtime_error("cannot open the X display");
  XSetErrorHandler(ignoreXErrors);
}

XConnection::~XConnection() { XCloseDisplay(display_); }

namespace {

// Returns the window's WM_NAME, or an empty string when it has none or the request fails; the
// buffer Xlib allocates is copied into the result and then released with XFree.
std::string titleOf(Display* display, Window window) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) == 0 || name == nullptr) return {};
  std::string title(name);
  XFree(name);
  return title;
}

// Only IsViewable counts as mapped, so a window that is mapped under an unmapped parent
// (IsUnviewable) does not. A window that has vanished fails the attributes request and also gives
// false.
bool isMapped(Display* display, Window window) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
  return attributes.map_state == IsViewable;
}

}  // namespace

// Searches only the root's direct children, which are the top-level windows. XQueryTree lists them
// in stacking order from the bottom up, so when two shown windows share the title, the lower one
// is returned.
std::optional<Window> XConnection::findWindow(const std::string& title) const {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // A zero status means the query failed and no child list was allocated, so there is nothing to
  // free.
  if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) {
    return std::nullopt;
  }
  std::optional<Window> found;
  // The `!found` test ends the loop at the first window that matches both the title and the
  // viewable check.
  for (unsigned int i = 0; i < count && !found; ++i) {
    if (titleOf(display_, children[i]) == title && isMapped(display_, children[i])) {
      found = children[i];
    }
  }
  // The list can be null when the root has no children; only a list that Xlib allocated is freed.
  if (children != nullptr) XFree(children);
  return found;
}

namespace {

// Maps each key symbol name to a keycode in the server's current keyboard map. An unknown name, or
// a symbol that no key produces, ends as keycode 0 and throws. Because every name is resolved
// before any event is sent, a bad name never leaves a key held down.
std::vector<KeyCode> keyCodes(Display* display, const std::vector<std::string>& keys) {
  std::vector<KeyCode> codes;
  for (const std::string& key : keys) {
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(key.c_str()));
    if (code == 0) throw std::runtime_error("no key " + key + " on this keyboard");
    codes.push_back(code);
  }
  return codes;
}

}  // namespace

// Pressing everything and then releasing in reverse means {"Super_L", "s"} becomes Super down, s
// down, s up, Super up, so the last key is struck while the earlier ones are held. XSync waits
// until the server has processed the events.
void XConnection::pressKeys(const std::vector<std::string>& keys) const {
  const std::vector<KeyCode> codes = keyCodes(display_, keys);
  for (const KeyCode code : codes) XTestFakeKeyEvent(display_, code, True, CurrentTime);
  for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
    XTestFakeKeyEvent(display_, *code, False, CurrentTime);
  }
  XSync(display_, False);
}

// Reads a single 32-bit CARDINAL value and returns 0 when the property is absent, has another type
// or format, or the request fails.
pid_t XConnection::windowPid(Window window) const {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const Atom property = XInternAtom(display_, "_NET_WM_PID", False);
  // The length 1 is counted in 32-bit units, so one value is read; passing False as the delete
  // flag leaves the property in place.
  if (XGetWindowProperty(display_, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &remaining, &data) != Success) {
    return 0;
  }
  pid_t pid = 0;
  // A missing property comes back with format 0 and count 0, so this check rejects it.
  if (data != nullptr && format == 32 && count == 1) {
    // Xlib returns format-32 property data as an array of C long, which is why the value is read
    // as unsigned long rather than as a 32-bit integer.
    pid = static_cast<pid_t>(*reinterpret_cast<const unsigned long*>(data));
  }
  if (data != nullptr) XFree(data);
  return pid;
}

// Builds the ICCCM close message that a window manager sends from a close button; whether the
// window actually closes is up to its own program.
void XConnection::requestClose(Window window) const {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With no event mask, XSendEvent delivers the event to the client that created the window.
  XSendEvent(display_, window, False, NoEventMask, &event);
  XSync(display_, False);
}

void XConnection::raise(Window window) const {
  XRaiseWindow(display_, window);
  // RevertToPointerRoot decides where the focus goes if this window later disappears.
  XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
  XSync(display_, False);
}

std::pair<int, int> XConnection::size(Window window) const {
  XWindowAttributes attributes{};
  // Returns (0, 0) when the attributes request fails, for instance because the window is gone; the
  // size excludes the border.
  if (XGetWindowAttributes(display_, window, &attributes) == 0) return {0, 0};
  return {attributes.width, attributes.height};
}

namespace {

// A pause of a few frames: the window reads its input once per frame.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }

}  // namespace

// XTestFakeMotionEvent places the pointer in screen coordinates, so the window-relative point is
// first translated against the root. Fractions are truncated, so 10.7 becomes 10.
void XConnection::moveTo(Window window, float x, float y) const {
  int rootX = 0;
  int rootY = 0;
  Window child = 0;
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), static_cast<int>(x), static_cast<int>(y),
                        &rootX, &rootY, &child);
  XTestFakeMotionEvent(display_, DefaultScreen(display_), rootX, rootY, CurrentTime);
  XSync(display_, False);
  settle();
}

void XConnection::click(Window window, float x, float y) const {
  moveTo(window, x, y);
  // Button 1 is the left button. The pause before the release lets at least one frame see the
  // button held, instead of a press and release that fall within the same frame.
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XSync(display_, False);
  settle();
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XSync(display_, False);
  settle();
}

// Keeps the order that pressKeys uses, but syncs and pauses after every step, so {"Shift_L",
// "underscore"} takes four pauses, about 240 ms.
void XConnection::tap(const std::vector<std::string>& keys) const {
  const std::vector<KeyCode> codes = keyCodes(display_, keys);
  for (const KeyCode code : codes) {
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XSync(display_, False);
    settle();
  }
  for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
    XTestFakeKeyEvent(display_, *code, False, CurrentTime);
    XSync(display_, False);
    settle();
  }
}

// Each character is tapped on its own. An underscore is sent as Shift held with the underscore
// symbol, and a blank as the symbol named "space". Every other character is passed as its
// one-character name, which is a valid key symbol name for letters and digits.
void XConnection::type(const std::string& text) const {
  for (const char c : text) {
    if (c == '_') {
      tap({"Shift_L", "underscore"});
    } else {
      tap({c == ' ' ? "space" : std::string(1, c)});
    }
  }
}

// Mesa unloads its software driver when the display closes, and blocks that
// only the driver's globals pointed at would then look leaked; preloading it keeps it mapped (the
// sanitizer is then no longer first in the load order, which it must be told is fine). The rest
// of what the system's libraries keep is named in lsan.supp.
std::vector<std::string> halyxdmEnvironment(const std::filesystem::path& data,
                                            const std::vector<std::string>& extra) {
  // The path in LSAN_OPTIONS comes from HALYX_LSAN_SUPPRESSIONS, and print_suppressions=0 stops
  // the run from printing the list of suppressions that matched.
  auto env = test::cleanEnvironment(
      {"LOCALAPPDATA=" + data.string(),
       std::string("LSAN_OPTIONS=suppressions=") + HALYX_LSAN_SUPPRESSIONS +
           ":print_suppressions=0",
       "ASAN_OPTIONS=verify_asan_link_order=0",
       "LD_PRELOAD=/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"});
  // `extra` is appended after the fixed settings, so it comes later in the list.
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

bool screenshot(Window window, const std::filesystem::path& file) {
  std::ostringstream id;
  // Writes the window id as hexadecimal with 0x in front; for example, 4194305 becomes "0x400001".
  id << "0x" << std::hex << window;
  const auto result =
      runProcess({"/usr/bin/import", "-window", id.str(), file.string()}, cleanEnvironment());
  // Success needs both a zero exit status and the output file actually present.
  return result.exitCode == 0 && std::filesystem::exists(file);
}

std::optional<ImageFacts> measureImage(const std::filesystem::path& file, bool centreOnly) {
  std::vector<std::string> argv{"/usr/bin/convert", file.string()};
  if (centreOnly) {
    // Centre gravity with a 50%x50% crop keeps the middle quarter: an 800x600 image becomes
    // 400x300 taken from offset 200,150. +repage drops the leftover canvas offset.
    argv.insert(argv.end(), {"-gravity", "center", "-crop", "50%x50%+0+0", "+repage"});
  }
  argv.insert(argv.end(), {"-format", "%[fx:mean] %k", "info:"});
  const auto result = runProcess(argv, cleanEnvironment());
  if (result.exitCode != 0) return std::nullopt;
  ImageFacts facts;
  std::istringstream in(result.out);
  if (!(in >> facts.mean >> facts.uniqueColours)) return std::nullopt;
  return facts;
}

std::optional<ImageFacts> measureRegion(const std::filesystem::path& file, const ImageRegion& region) {
  std::ostringstream geometry;
  // Builds geometry in the form "WxH+L+T"; a region with left 10, top 20, width 100 and height 50
  // gives "100x50+10+20".
  geometry << region.width << "x" << region.height << "+" << region.left << "+" << region.top;
  const auto result = runProcess({"/usr/bin/convert", file.string(), "-crop", geometry.str(), "+repage", "-format",
                                  "%[fx:mean] %k", "info:"},
                                 cleanEnvironment());
  if (result.exitCode != 0) return std::nullopt;
  ImageFacts facts;
  std::istringstream in(result.out);
  if (!(in >> facts.mean >> facts.uniqueColours)) return std::nullopt;
  return facts;
}

std::optional<long> differingPixels(const std::filesystem::path& a, const std::filesystem::path& b,
                                    const ImageRegion& region) {
  std::ostringstream geometry;
  geometry << region.width << "x" << region.height << "+" << region.left << "+" << region.top;
  // compare prints the count of differing pixels on standard error, and exits 1 when they differ.
  const auto result = runProcess({"/usr/bin/compare", "-metric", "AE", "-extract", geometry.str(), a.string(),
                                  b.string(), "null:"},
                                 cleanEnvironment());
  // Any other exit status, such as 2 for a failure, means there was no comparison to read.
  if (result.exitCode != 0 && result.exitCode != 1) return std::nullopt;
  std::istringstream in(result.err);
  double count = 0;
  // The count is read as a double, so a value written in exponent form such as 1.5e+06 still
  // parses; only the first number is used, and it is truncated to long.
  if (!(in >> count)) return std::nullopt;
  return static_cast<long>(count);
}

}  // namespace halyx::test
