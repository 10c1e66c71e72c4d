// software_renderer.h: how backdrops go easy on a renderer that draws every pixel on the CPU
// (Mesa's llvmpipe, softpipe or swrast): a smaller canvas scaled up to the window, and 20 new
// pictures a second (each also costs a full-window present on the CPU).
#pragma once

#include <string_view>

namespace halyx {

// Whether the GL_RENDERER text names a software rasteriser.
bool isSoftwareRenderer(std::string_view glRenderer);

// The most pixels a backdrop draws per picture on a software renderer.
inline constexpr int kSoftwareCanvasPixels = 256 * 160;
inline constexpr float kSoftwareFrameSeconds = 1.0f / 20;

struct CanvasSize {
  int width = 0;
  int height = 0;
};

// The canvas a backdrop renders for a window of `width` × `height`: the window's own size on a
// GPU; on a software renderer the same shape reduced to at most kSoftwareCanvasPixels (never
// below 2 × 2 where the window is at least that large).
CanvasSize backdropCanvas(int width, int height, bool software);

}  // namespace halyx
