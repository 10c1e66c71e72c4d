// islands.cpp: the main layout: three panes that can be dragged by their bars and dropped onto
// each other to swap places; the order is kept in the appearance settings.
#include "ui/islands.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "appearance/appearance.h"
#include "ui/frame.h"
#include "ui/widgets.h"

namespace halyx {
namespace {

// How long a dropped pane takes to glide into its slot. updateDrag adds dt / 0.28 to settle_ each
// frame, so at 60 frames a second the glide lasts about 17 frames.
constexpr float kSettleSeconds = 0.28f;

// Child window ids indexed by pane kind, in the same order as layout.visible (rail, Friends,
// page). The id stays with the pane wherever it sits, so each pane keeps its own ImGui state
// across swaps.
const char* const kPaneIds[3] = {"island-rail", "island-people", "island-page"};

// The share of the way to a target that an exponential ease covers in one frame.
float ease(float rate, float dt) { return 1.0f - std::exp(-rate * dt); }

// Half-open test: the left and top edges count, the right and bottom do not. The empty PaneRect{}
// that a hidden pane gets therefore contains no point.
bool contains(const PaneRect& rect, ImVec2 point) {
  return point.x >= rect.left && point.x < rect.right && point.y >= rect.top &&
         point.y < rect.bottom;
}

}  // namespace

// Worked example: width 1000 at scale 1 with Friends shown. The rail is not compact (1000 ≥ 860)
// and is 220 wide. Friends takes min(340, 320) = 320. The used width is 220 + 320 + 2 × 12 = 564,
// which leaves the page 436. A hidden kind keeps its zero slot and takes no gap. The page's 160
// minimum can push the panes past `width`.
PaneLayout layoutPanes(float left, float top, float width, float height, float scale,
                       const std::array<int, 3>& order, bool friendsShown) {
  PaneLayout layout;
  layout.compactRail = width < 860.0f * scale;
  layout.visible = {true, friendsShown, true};
  const float gap = 12.0f * scale;
  std::array<float, 3> widths{};
  widths[0] = (layout.compactRail ? 76.0f : 220.0f) * scale;
  widths[1] = friendsShown ? std::min(0.34f * width, 320.0f * scale) : 0.0f;
  // One gap fewer when Friends is hidden, since only two panes sit side by side.
  const float used = widths[0] + widths[1] + gap * (friendsShown ? 2.0f : 1.0f);
  widths[2] = std::max(width - used, 160.0f * scale);
  float x = left;
  for (const int kind : order) {
    if (!layout.visible[kind]) continue;
    layout.slots[kind] = PaneRect{x, top, x + widths[kind], top + height};
    x += widths[kind] + gap;
  }
  return layout;
}

// The rail and Friends titles are fixed. The page pane is titled after the current page, and pages
// without a case here all read "Page".
const char* paneTitle(PaneKind kind, Page page) {
  switch (kind) {
    case PaneKind::Rail: return "Rail";
    case PaneKind::Friends: return "Friends";
    case PaneKind::Page: break;
  }
  switch (page) {
    case Page::Messages: return "Messages";
    case Page::Forums: return "Forums";
    case Page::Communities: return "Communities";
    default: return "Page";
  }
}

// Each frame lays the panes out from the saved order and stores their slots for updateDrag's hit
// tests. It then advances the drag and draws the panes.
void App::drawIslands(const Snapshot& snapshot) {
  const float s = effectiveScale();
  // A negative delta is clamped to zero so eases and the settle never run backwards.
  const float dt = std::max(ImGui::GetIO().DeltaTime, 0.0f);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const PaneLayout layout = layoutPanes(origin.x, origin.y, avail.x, avail.y, s,
                                        appearance().islandOrder, page_ == Page::Messages);
  for (int kind = 0; kind < 3; ++kind) {
    // A hidden pane gets an empty rect, so updateDrag can never treat it as a drop target.
    paneRects_[kind] = layout.visible[kind] ? layout.slots[kind] : PaneRect{};
  }
  // Runs before any pane draws, so drawPane places the dragged or settling pane at this frame's
  // position.
  updateDrag(dt);
  // The outlines pulse only while something happens: a pane is dragged or settling, a grip is
  // under the mouse (as of the last frame), or the overlay shows a job or the connection. Their
  // clock stands still otherwise, so an idle window draws the same picture and presents nothing.
  const bool lively = dragPane_ >= 0 || settlingPane_ >= 0 || gripHot_ || !overlayText(snapshot, true).empty();
  if (appearance().motion && lively) pulseClock_ += dt;
  // Cleared here and set again by any hovered grip in drawPane; the next frame's `lively` test
  // sees this frame's hover.
  gripHot_ = false;
  // The dragged pane is drawn last, so it floats over the others.
  for (const int kind : appearance().islandOrder) {
    if (layout.visible[kind] && kind != dragPane_) {
      drawPane(snapshot, static_cast<PaneKind>(kind), layout.slots[kind], layout.compactRail);
    }
  }
  // Drawn after the loop above skipped it, so the dragged pane sits on top.
  if (dragPane_ >= 0 && layout.visible[dragPane_]) {
    drawPane(snapshot, static_cast<PaneKind>(dragPane_), layout.slots[dragPane_],
             layout.compactRail);
  }
  // If the dragged pane disappears, for example Friends when the page leaves Messages, the drag
  // ends with no swap and no settle.
  if (dragPane_ >= 0 && !layout.visible[dragPane_]) dragPane_ = -1;
}

// Advances the settle, eases every pane's lift and drop glow, then either moves the dragged pane
// toward the cursor while the button is held or, on release, swaps it with the pane under the
// cursor and starts its settle.
void App::updateDrag(float dt) {
  const ImGuiIO& io = ImGui::GetIO();
  if (settlingPane_ >= 0) {
    settle_ = std::min(1.0f, settle_ + dt / kSettleSeconds);
    if (settle_ >= 1.0f) settlingPane_ = -1;
  }
  for (int kind = 0; kind < 3; ++kind) {
    const bool lifted = kind == dragPane_;
    // Each frame closes a share of the gap to the target. For the lifted pane at 60 frames a
    // second, ease(11, 1/60) ≈ 0.17 of what remains; dropping back uses the slower rate 7.
    lift_[kind] += ((lifted ? 1.0f : 0.0f) - lift_[kind]) * ease(lifted ? 11.0f : 7.0f, dt);
    // Only the other panes glow, and only while a drag is under way.
    const bool target = dragPane_ >= 0 && kind != dragPane_ && contains(paneRects_[kind], io.MousePos);
    hoverGlow_[kind] += ((target ? 1.0f : 0.0f) - hoverGlow_[kind]) * ease(12.0f, dt);
  }
  if (dragPane_ < 0) return;
  if (io.MouseDown[0]) {
    const PaneRect& own = paneRects_[dragPane_];
    const float margin = 16.0f * effectiveScale();
    // The std::max keeps the clamp range valid (low ≤ high) even for a pane wider or taller than
    // the display. Example: display 1280 wide, pane 436 wide, margin 16 gives maxX = 1280 − 436 −
    // 16 = 828.
    const float maxX = std::max(margin, io.DisplaySize.x - (own.right - own.left) - margin);
    const float maxY = std::max(margin, io.DisplaySize.y - (own.bottom - own.top) - margin);
    // Subtracting the grab offset keeps the point first grabbed under the cursor.
    const float targetX = std::clamp(io.MousePos.x - grabOffset_[0], margin, maxX);
    const float targetY = std::clamp(io.MousePos.y - grabOffset_[1], margin, maxY);
    dragPos_[0] += (targetX - dragPos_[0]) * ease(16.0f, dt);
    dragPos_[1] += (targetY - dragPos_[1]) * ease(16.0f, dt);
    return;
  }
  // A reference into the saved settings. Swapping two kinds' entries swaps their places on the
  // next layout, and saveAppearance persists the new order.
  std::array<int, 3>& order = appearance().islandOrder;
  for (int kind = 0; kind < 3; ++kind) {
    // The hit test uses the panes' laid-out slots, not where they are drawn. The dragged pane
    // itself and empty rects are skipped.
    if (kind == dragPane_ || paneRects_[kind].right <= paneRects_[kind].left) continue;
    if (!contains(paneRects_[kind], io.MousePos)) continue;
    // Relies on islandOrder holding each of the kinds 0 to 2 exactly once.
    std::iter_swap(std::find(order.begin(), order.end(), dragPane_),
                   std::find(order.begin(), order.end(), kind));
    saveAppearance();
    break;
  }
  // The settle starts whether or not a swap happened, so a pane dropped on nothing glides back to
  // its old slot.
  settlingPane_ = dragPane_;
  settle_ = 0;
  settleFrom_ = dragPos_;
  dragPane_ = -1;
}

// Picks the pane's drawn position, lays a shadow under a lifted pane, then draws a bordered child
// with a grip bar and the pane's screen. The outline comes last.
void App::drawPane(const Snapshot& snapshot, PaneKind kind, const PaneRect& slot,
                   bool compactRail) {
  const int index = static_cast<int>(kind);
  const float s = effectiveScale();
  const ImVec2 size(slot.right - slot.left, slot.bottom - slot.top);
  ImVec2 pos(slot.left, slot.top);
  if (index == dragPane_) {
    pos = ImVec2(dragPos_[0], dragPos_[1]);
  } else if (index == settlingPane_) {
    const float h = settle_;
    // Smoothstep 3h² − 2h³ makes the glide start and end gently; for example h = 0.25 gives k ≈
    // 0.16 and h = 0.5 gives k = 0.5.
    const float k = (3.0f - 2.0f * h) * h * h;
    pos = ImVec2(settleFrom_[0] + (slot.left - settleFrom_[0]) * k,
                 settleFrom_[1] + (slot.top - settleFrom_[1]) * k);
  }

  ImDrawList* parent = ImGui::GetWindowDrawList();
  const float rounding = ImGui::GetStyle().ChildRounding;
  // Up to four rects, each 3 × scale larger than the last and shifted 4 × scale down, with alpha
  // 28 × lift. Their overlap darkens the middle most. The shadow is skipped once lift falls below
  // 0.01.
  for (int step = 1; step <= 4 && lift_[index] > 0.01f; ++step) {
    const float grow = static_cast<float>(step) * 3.0f * s;
    parent->AddRectFilled(ImVec2(pos.x - grow, pos.y - grow + 4.0f * s),
                          ImVec2(pos.x + size.x + grow, pos.y + size.y + grow + 4.0f * s),
                          IM_COL32(0, 0, 0, static_cast<int>(28.0f * lift_[index])),
                          rounding + grow);
  }

  ImGui::SetCursorScreenPos(pos);
  // Pushed only around BeginChild, which takes the padding as the child begins, so it is popped
  // right after.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12 * s, 10 * s));
  ImGui::BeginChild(kPaneIds[index], size, true,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar();

  const ImVec2 barPos = ImGui::GetCursorScreenPos();
  const ImVec2 barSize(ImGui::GetContentRegionAvail().x, ImGui::GetFrameHeight());
  // The whole bar is a single invisible button. The hover fill and title are drawn over it
  // afterwards on the draw list.
  ImGui::InvisibleButton("grip", barSize);
  const bool hot = ImGui::IsItemHovered() || ImGui::IsItemActive();
  if (hot) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
    gripHot_ = true;
  }
  // A drag starts only once the held grip moves past ImGui's drag threshold and no other pane is
  // being dragged. Taking the current drawn position lets a settling pane be caught mid-glide,
  // which ends its settle.
  if (ImGui::IsItemActive() && dragPane_ < 0 && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    dragPane_ = index;
    dragPos_ = {pos.x, pos.y};
    grabOffset_ = {mouse.x - pos.x, mouse.y - pos.y};
    if (settlingPane_ == index) settlingPane_ = -1;
  }
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (hot) {
    draw->AddRectFilled(barPos, ImVec2(barPos.x + barSize.x, barPos.y + barSize.y),
                        accentColor(28), ImGui::GetStyle().FrameRounding);
  }
  const float textY = barPos.y + (barSize.y - ImGui::GetTextLineHeight()) * 0.5f;
  draw->AddText(ImVec2(barPos.x + 6.0f * s, textY), ImGui::ColorConvertFloat4ToU32(mutedColor()),
                paneTitle(kind, page_));

  // The body fills the rest of the pane with no background of its own.
  ImGui::BeginChild("body", ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground);
  switch (kind) {
    case PaneKind::Rail: drawRail(snapshot, compactRail); break;
    case PaneKind::Friends: drawContacts(snapshot); break;
    case PaneKind::Page: drawPage(snapshot); break;
  }
  ImGui::EndChild();
  // Closes the body child, then the pane child.
  ImGui::EndChild();

  // A soft outline that pulses slowly while something happens, brighter on a drop target.
  const float t = animationTime(pulseClock_);
  // A phase offset of 1.2 per pane keeps the three outlines from pulsing in step.
  const float pulse = appearance().motion ? 0.5f + 0.5f * std::sin(2.8f * t + 1.2f * index) : 0.5f;
  // Example: glow setting 1, pulse 0.5 and full drop glow give 0.15 + 0.45 = 0.6, so alpha 153.
  // The sum is capped at 1 (alpha 255).
  const float glow = appearance().glow * (0.10f + 0.10f * pulse) + 0.45f * hoverGlow_[index];
  // Drawn on the parent list after the child closes, so the child's clip rect does not cut the
  // outline.
  parent->AddRect(pos, ImVec2(pos.x + size.x, pos.y + size.y),
                  accentColor(static_cast<int>(255.0f * std::min(glow, 1.0f))), rounding, 0,
                  1.5f * s);
}

}  // namespace halyx
