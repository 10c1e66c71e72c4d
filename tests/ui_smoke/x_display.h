// x_display.h: what the window tests do on the virtual X server: find a top-level window by its
// title, press keys as a person would (XTest), ask a window to close as a window manager does,
// and take and measure screenshots with ImageMagick.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halyx::test {

// A connection to the X server of DISPLAY, closed when it goes.
class XConnection {
 public:
  XConnection();
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  Display* display() const { return display_; }

  // The mapped top-level window titled `title`, if there is one now.
  std::optional<Window> findWindow(const std::string& title) const;

  // Presses the keys (X key symbol names such as "Print", "Super_L", "s") in order, then releases
  // them in reverse order.
  void pressKeys(const std::vector<std::string>& keys) const;

  // The process id the window's owner published (_NET_WM_PID), or 0.
  pid_t windowPid(Window window) const;

  // Sends `window` the window manager's close request (WM_DELETE_WINDOW).
  void requestClose(Window window) const;

  // Puts `window` above the others and gives it the keyboard, as a window manager would on a
  // click (there is none here).
  void raise(Window window) const;

  // The window's inside size in pixels.
  std::pair<int, int> size(Window window) const;

  // Moves the pointer to (x, y) inside `window`, and there presses and releases the left button,
  // each step a few frames apart so that the window sees it.
  void moveTo(Window window, float x, float y) const;
  void click(Window window, float x, float y) const;

  // Like pressKeys, with a few frames between the steps so that the window sees each of them.
  void tap(const std::vector<std::string>& keys) const;

  // Types `text` (letters, digits, blanks and "_") key by key, a few frames per key.
  void type(const std::string& text) const;

 private:
  Display* display_ = nullptr;
};

// What halyxdm runs with: the data root `data`, `extra` settings, and the leak check set up to
// judge only the program's own memory.
std::vector<std::string> halyxdmEnvironment(const std::filesystem::path& data,
                                            const std::vector<std::string>& extra = {});

// What a screenshot looks like.
struct ImageFacts {
  double mean = 0;         // mean brightness, 0 (black) to 1 (white)
  long uniqueColours = 0;  // number of distinct colours
};

// Saves a screenshot of `window` as a PNG at `file`; false when import fails.
bool screenshot(Window window, const std::filesystem::path& file);

// Measures the image at `file`; `centreOnly` keeps only its middle half in each direction.
std::optional<ImageFacts> measureImage(const std::filesystem::path& file, bool centreOnly);

// A rectangle of an image, in pixels.
struct ImageRegion {
  int left = 0, top = 0, width = 0, height = 0;
};

// Measures `region` of the image at `file`.
std::optional<ImageFacts> measureRegion(const std::filesystem::path& file, const ImageRegion& region);

// How many pixels of `region` differ between the images `a` and `b`; nullopt when they cannot be
// compared.
std::optional<long> differingPixels(const std::filesystem::path& a, const std::filesystem::path& b,
                                    const ImageRegion& region);

}  // namespace halyx::test
