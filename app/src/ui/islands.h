// islands.h: the main layout's three movable panes: their sizes, their order and the rail's
// compact form.
#pragma once

#include <array>

#include "ui/app.h"

namespace halyx {

struct PaneLayout {
  std::array<PaneRect, 3> slots{};      // indexed by pane kind
  std::array<bool, 3> visible{};        // indexed by pane kind
  bool compactRail = false;
};

// Lays the panes out left to right in `order` inside the area at (left, top) of size
// width × height: the rail 220 × scale wide (76 × scale when width < 860 × scale), the Friends
// pane only when shown (the smaller of 0.34 × width and 320 × scale), 12 × scale gaps, and the
// page pane taking the rest but at least 160 × scale.
PaneLayout layoutPanes(float left, float top, float width, float height, float scale,
                       const std::array<int, 3>& order, bool friendsShown);

// The pane title shown in a pane's grip bar.
const char* paneTitle(PaneKind kind, Page page);

}  // namespace halyx
