// icons.h: the window's 24 line icons: our own drawings as SVG text, turned into pixels with
// librsvg once at start-up and kept as textures that the screens draw, tinted, by index.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace halyx {

inline constexpr int kIconCount = 24;
// Icons are rasterised at this many pixels a side and scaled down when drawn.
inline constexpr int kIconPixels = 96;

// The SVG text of icon `index`; empty outside 0 to 23.
std::string iconSvg(int index);

// `text` without its "<defs" ... "</defs>" blocks and its clip-path attributes, so that a
// drawing made for clipping draws its plain paths. Text without them comes back unchanged.
std::string prepareSvgText(std::string text);

// Straight (not premultiplied) RGBA, row after row, `width` × 4 bytes a row.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// Renders `svg` at 96 DPI into a zeroed `size` × `size` image, scaled so that its width fills
// it. Empty when librsvg cannot read the text or the drawing is less than a pixel wide.
RgbaImage rasteriseSvg(std::string_view svg, int size);

// The icon textures, by index, that the window made; a null entry draws nothing.
void setIconTextures(const std::array<ImTextureID, kIconCount>& textures);
ImTextureID iconTexture(int index);

}  // namespace halyx
