// frame.cpp: the frame function: the full-window host, the screen choice and the busy overlay.
#include "ui/frame.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <imgui.h>

#include "appearance/appearance.h"
#include "appearance/backdrop.h"
#include "appearance/pictures.h"
#include "ui/app.h"
#include "ui/avatar.h"
#include "ui/widgets.h"

namespace halyx {
namespace {

// The part of a picture of `width` × `height` that covers a window of `size` without stretching:
// the middle of the picture, cut on its longer side. Returns the two texture corners.
std::pair<ImVec2, ImVec2> coverCrop(int width, int height, ImVec2 size) {
  const float window = size.x / std::max(size.y, 1.0f);
  const float picture = static_cast<float>(width) / static_cast<float>(std::max(height, 1));
  if (picture > window) {
    const float shown = window / picture;
    return {ImVec2((1 - shown) * 0.5f, 0), ImVec2((1 + shown) * 0.5f, 1)};
  }
  const float shown = picture / window;
  return {ImVec2(0, (1 - shown) * 0.5f), ImVec2(1, (1 + shown) * 0.5f)};
}

// The chosen backdrop's picture for this frame, rendered at the framebuffer's size and following
// the cursor while it is over the window. No texture when no renderer is installed or the
// backdrop cannot draw.
BackdropTexture backdropTexture(const AppearanceSettings& look, ImVec2 size) {
  const ImGuiIO& io = ImGui::GetIO();
  BackdropFrame frame;
  frame.dt = io.DeltaTime;
  frame.width = static_cast<int>(size.x * io.DisplayFramebufferScale.x);
  frame.height = static_cast<int>(size.y * io.DisplayFramebufferScale.y);
  frame.pointer = pointerTarget(ImGui::IsMousePosValid(), io.MousePos, size);
  return paintBackdrop(frame, look);
}

// What lies under every pane: the chosen backdrop, or the chosen picture when it loaded (a new
// path in the settings is loaded once); else the solid colour.
void paintBackground(ImDrawList* draw, ImVec2 size) {
  const AppearanceSettings& look = appearance();
  if (look.background == 0) {
    const BackdropTexture backdrop = backdropTexture(look, size);
    if (backdrop.texture != nullptr) {
      draw->AddImage(backdrop.texture, ImVec2(0, 0), size, backdrop.uv0, backdrop.uv1);
      return;
    }
  }
  if (look.background == 2) {
    if (look.picture != backgroundPicture().loadedPath) loadBackgroundPicture(look.picture);
    const BackgroundPicture& picture = backgroundPicture();
    if (picture.texture != nullptr) {
      const auto [uv0, uv1] = coverCrop(picture.width, picture.height, size);
      draw->AddImage(picture.texture, ImVec2(0, 0), size, uv0, uv1);
      return;
    }
  }
  const Rgb& solid = look.solid;
  draw->AddRectFilled(ImVec2(0, 0), size, ImGui::ColorConvertFloat4ToU32(ImVec4(solid.r, solid.g, solid.b, 1.0f)));
}

}  // namespace

Screen pickScreen(const Snapshot& snapshot, bool loggingOut) {
  if (snapshot.linkPending) return loggingOut ? Screen::Gate : Screen::LinkWait;
  if (loggingOut || !snapshot.unlocked) return Screen::Gate;
  if (snapshot.state.tos <= 0) return Screen::Terms;
  const Identity& identity = snapshot.state.identity;
  if (!identity.emailId.empty() && !identity.emailVerified) return Screen::EmailEnroll;
  return Screen::Islands;
}

std::string overlayText(const Snapshot& snapshot, bool mainLayout) {
  if (!snapshot.busy.empty()) return snapshot.busy;
  if (!mainLayout) return "";
  // A relay slot that is switched off (no relay configured) never connects; the rail says so.
  const RelayStatus& relay = relayStatusOf(snapshot.relays, RelayKind::Duz);
  if (relay.enabled && relay.lastError.empty() && !relay.tlsInfo.starts_with("TLSv1.3")) {
    return "Connecting";
  }
  return "";
}

void App::drawFrame() {
  const std::shared_ptr<const Snapshot> snapshot = worker_.currentSnapshot();
  drawFrame(*snapshot);
}

void App::drawFrame(const Snapshot& snapshot) {
  if (restyle_) {
    restyle_ = false;
    applyStyle();
  }
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  constexpr ImGuiWindowFlags flags =
      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
      ImGuiWindowFlags_NoBringToFrontOnFocus;
  ImGui::Begin("Halyx DM", nullptr, flags);
  paintBackground(ImGui::GetWindowDrawList(), io.DisplaySize);
  showPicturesOf(&snapshot.avatars);
  if (!snapshot.unlocked) loggingOut_ = false;
  const Screen screen = pickScreen(snapshot, loggingOut_);
  if (screen == Screen::Gate && lastScreen_ != static_cast<int>(Screen::Gate)) {
    focusUnlockPin_ = true;
  }
  lastScreen_ = static_cast<int>(screen);
  switch (screen) {
    case Screen::Gate: drawGate(snapshot); break;
    case Screen::LinkWait: drawLinkWait(snapshot); break;
    case Screen::Terms: drawTerms(snapshot); break;
    case Screen::EmailEnroll: drawEmailEnroll(snapshot); break;
    case Screen::Islands: drawIslands(snapshot); break;
  }
  drawOverlay(snapshot, screen == Screen::Islands);
  ImGui::End();
  showPicturesOf(nullptr);
}

void App::drawOverlay(const Snapshot& snapshot, bool mainLayout) {
  const std::string text = overlayText(snapshot, mainLayout);
  if (text.empty()) return;
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  const float s = effectiveScale();
  // With motion off the dots rest in a row; with it on they bob at 30 steps a second.
  const bool motion = appearance().motion;
  const float t = animationTime(ImGui::GetTime());
  ImDrawList* draw = ImGui::GetForegroundDrawList();
  draw->AddRectFilled(ImVec2(0, 0), size, IM_COL32(8, 10, 14, 110));
  const ImVec2 centre(size.x * 0.5f, size.y * 0.46f);
  for (int i = 0; i < 3; ++i) {
    const float v = motion ? 0.5f + 0.5f * std::sin(6.0f * t - 0.7f * static_cast<float>(i)) : 0.5f;
    const ImVec2 dot(centre.x + static_cast<float>(i - 1) * 18.0f * s, centre.y - 10.0f * s * v);
    draw->AddCircleFilled(dot, (3.5f + 2.8f * v) * s,
                          accentColor(static_cast<int>(150.0f + 105.0f * v)));
  }
  const ImVec2 textSize = ImGui::CalcTextSize(text.c_str());
  draw->AddText(ImVec2(centre.x - textSize.x * 0.5f, centre.y + 28.0f * s),
                IM_COL32(236, 238, 242, 235), text.c_str());
}

}  // namespace halyx
