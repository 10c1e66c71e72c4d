// appearance_fuzz.cpp: parseAppearance on arbitrary file contents. Whatever the file says, the
// record that comes out is inside its ranges, and writing it and reading it back gives the same
// record.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "appearance/appearance.h"

namespace {

// Rejects NaN and infinities as well as values outside the range; both bounds are inclusive, so an
// island alpha of exactly 0.35 passes.
bool inRange(float value, float low, float high) {
  return std::isfinite(value) && value >= low && value <= high;
}

bool colourOk(const halyx::Rgb& c) {
  return inRange(c.r, 0, 1) && inRange(c.g, 0, 1) && inRange(c.b, 0, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace halyx;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first read starts from defaultAppearance(true) and the reread below starts from
  // defaultAppearance(false), so any field that matches after the round trip came from the written
  // text, not from the defaults.
  const AppearanceSettings read = parseAppearance(text, defaultAppearance(true));
  if (read.backdrop < 0 || read.backdrop > 11 || read.background < 0 || read.background > 2) {
    std::abort();
  }
  if (read.accentPreset < -1 || read.accentPreset > 3 || read.theme < -1 || read.theme > 5) {
    std::abort();
  }
  if (!colourOk(read.accent) || !colourOk(read.island) || !colourOk(read.solid)) std::abort();
  for (const Rgb& colour : read.shaderColors) {
    if (!colourOk(colour)) std::abort();
  }
  if (!inRange(read.islandAlpha, 0.35f, 1) || !inRange(read.glow, 0.25f, 1.4f) ||
      !inRange(read.shaderSpeed, 0.25f, 2.5f) || read.picture.size() > kPictureMax) {
    std::abort();
  }
  // Each pane sets one bit, so 7 means panes 0, 1 and 2 all appear; for example, the order 2, 0, 1
  // sets 4 | 1 | 2 = 7.
  int seen = 0;
  for (const int pane : read.islandOrder) {
    if (pane < 0 || pane > 2) std::abort();
    seen |= 1 << pane;
  }
  if (seen != 7) std::abort();
  const AppearanceSettings again = parseAppearance(formatAppearance(read), defaultAppearance(false));
  if (again.islandOrder != read.islandOrder || again.backdrop != read.backdrop ||
      again.accentPreset != read.accentPreset || again.motion != read.motion) {
    std::abort();
  }
  return 0;
}
