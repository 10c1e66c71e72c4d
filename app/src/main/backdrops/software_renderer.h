// software_renderer.h: how backdrops go easy on a renderer that draws every pixel on the CPU
// (Mesa's llvmpipe, softpipe or swrast): a smaller canvas scaled up to the window, and new pictures
// only as often as a share of one core allows, since each also costs a full-window present on the
// CPU (never more than 20 a second).
#pragma once

#include <string_view>

namespace halyx {

// Whether the GL_RENDERER text names a software rasteriser.
bool isSoftwareRenderer(std::string_view glRenderer);

// The most pixels a backdrop draws per picture on a software renderer.
inline constexpr int kSoftwareCanvasPixels = 192 * 120;
// The shortest and the longest wait between two pictures, and the share of one core that drawing
// and presenting them may take.
inline constexpr float kSoftwareFrameSeconds = 1.0f / 20;
inline constexpr float kSoftwareSlowestFrameSeconds = 0.5f;
inline constexpr double kSoftwareCpuShare = 0.18;

// The wait before the next picture when presenting one takes `presentCpuSeconds` of CPU time:
// what keeps the backdrop within kSoftwareCpuShare, between kSoftwareFrameSeconds and
// kSoftwareSlowestFrameSeconds.
float softwareFrameSeconds(double presentCpuSeconds);

struct CanvasSize {
  int width = 0;
  int height = 0;
};

// The canvas a backdrop renders for a window of `width` × `height`: the window's own size on a
// GPU; on a software renderer the same shape reduced to at most kSoftwareCanvasPixels (never
// below 2 × 2 where the window is at least that large).
CanvasSize backdropCanvas(int width, int height, bool software);

}  // namespace halyx
