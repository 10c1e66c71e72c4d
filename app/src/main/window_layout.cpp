// window_layout.cpp: the window's opening rectangle and its title.
#include "main/window_layout.h"

#include <algorithm>

namespace halyx {

ScreenRect windowRect(const ScreenRect& workArea, float scale) {
  const ScreenRect area =
      workArea.width > 0 && workArea.height > 0 ? workArea : kFallbackWorkArea;
  ScreenRect rect;
  // At scale 1 on a 1920 × 1080 work area, 92 % gives 1766 × 993, so the caps of 1400 × 860 win.
  rect.width = std::min(static_cast<int>(area.width * 0.92), static_cast<int>(scale * 1400));
  rect.height = std::min(static_cast<int>(area.height * 0.92), static_cast<int>(scale * 860));
  // With those numbers, left = (1920 - 1400) / 2 = 260 and top = (1080 - 860) / 2 = 110, both
  // offset by the work area's origin.
  rect.left = area.left + (area.width - rect.width) / 2;
  rect.top = area.top + (area.height - rect.height) / 2;
  return rect;
}

std::string windowTitle(const std::string& profile) {
  // Only the exact string "default" drops the suffix.
  if (profile == "default") return "Halyx DM";
  return "Halyx DM - " + profile;
}

}  // namespace halyx
