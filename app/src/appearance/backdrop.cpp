// backdrop.cpp: backdrop names, input rules and the painter hook.
#include "appearance/backdrop.h"

#include <algorithm>
#include <utility>

namespace halyx {
namespace {

// Holds an empty std::function until setBackdropPainter installs one.
BackdropPainter& installedPainter() {
  static BackdropPainter painter;
  return painter;
}

}  // namespace

const std::array<std::string_view, kBackdropCount> backdropNames = {
    "Color Bends", "Galaxy", "Light Rays", "Lightning",  "Line Waves", "Liquid Chrome",
    "Liquid Ether", "Particles", "Pixel Snow", "Plasma", "Prism",      "Prismatic Burst"};

int backdropIndex(int settingsIndex) {
  // For example, -1 or 12 both give 1.
  return settingsIndex >= 0 && settingsIndex < kBackdropCount ? settingsIndex : 1;
}

float backdropSpeed(float shaderSpeed) { return std::clamp(shaderSpeed, 0.25f, 2.5f); }

float backdropTimeStep(float dt, float shaderSpeed, bool motion) {
  // Writing the test as !(dt > 0) also catches a NaN dt, which returns 0 like a negative or zero
  // dt.
  if (!motion || !(dt > 0)) return 0;
  return backdropSpeed(shaderSpeed) * dt;
}

PointerPos pointerTarget(bool cursorInside, ImVec2 cursor, ImVec2 size) {
  if (!cursorInside || size.x <= 0 || size.y <= 0) return {};
  if (cursor.x < 0 || cursor.y < 0 || cursor.x >= size.x || cursor.y >= size.y) return {};
  // On an 800 × 600 canvas, the cursor at (0, 0) maps to (-1, 1), and at (400, 300) it maps to (0,
  // 0).
  return {cursor.x / size.x * 2 - 1, 1 - cursor.y / size.y * 2};
}

PointerPos smoothPointer(PointerPos current, PointerPos target, float step) {
  // A step of 0.05 moves the pointer 40% of the way to the target. Any step of 0.125 or more jumps
  // straight to the target.
  const float fraction = std::clamp(8 * step, 0.0f, 1.0f);
  return {current.x + (target.x - current.x) * fraction,
          current.y + (target.y - current.y) * fraction};
}

void setBackdropPainter(BackdropPainter painter) { installedPainter() = std::move(painter); }

BackdropTexture paintBackdrop(const BackdropFrame& frame, const AppearanceSettings& look) {
  const BackdropPainter& painter = installedPainter();
  // With no painter installed, this returns the default BackdropTexture, whose null texture means
  // "paint the solid colour".
  if (!painter) return {};
  return painter(frame, look);
}

}  // namespace halyx
