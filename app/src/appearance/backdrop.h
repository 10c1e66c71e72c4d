// backdrop.h: the animated backdrops behind the panes: their names, the rules that turn the
// appearance settings and the frame into what a backdrop renders (index, speed, time step,
// pointer), and the hook through which the window's renderer hands the frame its texture (the
// UI library itself does not draw with OpenGL).
#pragma once

#include <array>
#include <functional>
#include <string_view>

#include <imgui.h>

#include "appearance/appearance.h"

namespace halyx {

inline constexpr int kBackdropCount = 12;
extern const std::array<std::string_view, kBackdropCount> backdropNames;

// The backdrop a settings index stands for: an index outside 0-11 means 1 ("Galaxy").
int backdropIndex(int settingsIndex);

// The animation speed factor, clamped to 0.25-2.5.
float backdropSpeed(float shaderSpeed);

// How far a backdrop's clock moves in a frame of `dt` seconds: speed × dt with motion on, 0
// with it off, so that every backdrop holds still.
float backdropTimeStep(float dt, float shaderSpeed, bool motion);

struct PointerPos {
  float x = 0, y = 0;
};

// The pointer target: the cursor at `cursor` (pixels from the canvas's top left) mapped to -1..1
// on each axis with y upward while it is over the canvas of `size`, else the centre (0, 0).
PointerPos pointerTarget(bool cursorInside, ImVec2 cursor, ImVec2 size);

// Moves `current` towards `target` by the fraction min(8 × step, 1): it stops following when the
// time step is 0.
PointerPos smoothPointer(PointerPos current, PointerPos target, float step);

// What the frame asks of the renderer: the wall-clock frame time, the canvas in framebuffer
// pixels and the pointer target.
struct BackdropFrame {
  float dt = 0;
  int width = 0;
  int height = 0;
  PointerPos pointer;
};

// A texture to paint over the whole window and the texture corners to use (an OpenGL render
// target is stored bottom row first). No texture: paint the solid colour.
struct BackdropTexture {
  ImTextureID texture = nullptr;
  ImVec2 uv0{0, 0};
  ImVec2 uv1{1, 1};
};

// Installed by the window once its context exists; without it (tests, a window that has none)
// the shader background paints the solid colour.
using BackdropPainter = std::function<BackdropTexture(const BackdropFrame&, const AppearanceSettings&)>;
void setBackdropPainter(BackdropPainter painter);

// Renders the chosen backdrop for this frame through the installed painter.
BackdropTexture paintBackdrop(const BackdropFrame& frame, const AppearanceSettings& look);

}  // namespace halyx
