// window.h: the program's one window and its frame loop: a GLFW window with an OpenGL 3.3 core
// context sized from the primary monitor, Dear ImGui with its GLFW and OpenGL 3 backends, and one
// frame per display refresh until the window is closed. A frame whose picture equals the one on
// screen is not drawn again, so an idle window costs little even on a software rasteriser.
#pragma once

#include <functional>
#include <string>

namespace halyx {

// What the window shows, in the order the window calls it.
struct WindowContent {
  // Once the ImGui context exists, before its backends start: loads the appearance settings,
  // styles ImGui for the monitor's content `scale` and adds the fonts.
  std::function<void(float scale)> loadLook;
  // Once the backends run: builds what draws the frames (the App and its Worker).
  std::function<void()> open;
  // Every frame, between ImGui's new frame and its render.
  std::function<void()> drawFrame;
  // First thing at shutdown, while ImGui and the window still exist: destroys what `open` built.
  std::function<void()> close;
};

// Connects to the display. False, with nothing started, when there is none (DISPLAY unset or its
// X server unreachable).
bool openDisplay();

// The text shown when openDisplay fails.
inline constexpr const char* kNoDisplayMessage =
    "Halyx DM needs a graphical display: DISPLAY is not set or its X server cannot be reached.";

// Opens the window titled `title` on the display openDisplay connected to, runs frames until it
// is closed (by the user, or by SIGINT or SIGTERM, which close it the same way) and tears
// everything down again, the display connection included. Returns the exit code: 0 after a
// normal close; 1 after printing "OpenGL 3.3 is not available." to stderr when no OpenGL 3.3
// core context can be made.
int runWindow(const std::string& title, const WindowContent& content);

}  // namespace halyx
