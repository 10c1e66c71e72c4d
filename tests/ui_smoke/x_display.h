// x_display.h: what the window tests do on the virtual X server: find a top-level window by its
// title, press keys as a person would (XTest), ask a window to close as a window manager does,
// and take and measure screenshots with ImageMagick.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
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

 private:
  Display* display_ = nullptr;
};

// What a screenshot looks like.
struct ImageFacts {
  double mean = 0;         // mean brightness, 0 (black) to 1 (white)
  long uniqueColours = 0;  // number of distinct colours
};

// Saves a screenshot of `window` as a PNG at `file`; false when import fails.
bool screenshot(Window window, const std::filesystem::path& file);

// Measures the image at `file`; `centreOnly` keeps only its middle half in each direction.
std::optional<ImageFacts> measureImage(const std::filesystem::path& file, bool centreOnly);

}  // namespace halyx::test
