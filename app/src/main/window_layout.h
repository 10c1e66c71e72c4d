// window_layout.h: where the window opens and what it is called: its size and position from the
// monitor's work area and content scale, and its title from the profile.
#pragma once

#include <string>

namespace halyx {

// A rectangle of the desktop in screen pixels.
struct ScreenRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// The work area to use when the desktop reports none.
inline constexpr ScreenRect kFallbackWorkArea{0, 0, 1600, 900};

// The window's rectangle: 92 % of each side of the work area, at most 1400 × 860 times `scale`,
// centred in the work area. A work area without size counts as kFallbackWorkArea.
ScreenRect windowRect(const ScreenRect& workArea, float scale);

// "Halyx DM", followed by " - <profile>" for every profile but "default".
std::string windowTitle(const std::string& profile);

}  // namespace halyx
