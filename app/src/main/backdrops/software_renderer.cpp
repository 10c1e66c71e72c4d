// software_renderer.cpp: recognising software rasterisers and sizing their canvas.
#include "main/backdrops/software_renderer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string>

namespace halyx {

// Spots a software rasteriser by a case-insensitive substring match on the GL_RENDERER text. On
// such a renderer it shrinks the canvas and lengthens the wait between pictures according to
// presenting cost.
bool isSoftwareRenderer(std::string_view glRenderer) {
  std::string lower(glRenderer);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  constexpr std::array<std::string_view, 4> kSoftware = {"llvmpipe", "softpipe", "swrast",
                                                         "software rasterizer"};
  return std::any_of(kSoftware.begin(), kSoftware.end(),
                     [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

CanvasSize backdropCanvas(int width, int height, bool software) {
  const double pixels = static_cast<double>(width) * height;
  // Counting pixels as a double avoids int overflow. For 1920 × 1080, the factor is 0.1054 and the
  // canvas becomes 202 × 113, which is 22,826 pixels.
  if (!software || pixels <= kSoftwareCanvasPixels) return {width, height};
  const double factor = std::sqrt(kSoftwareCanvasPixels / pixels);
  return {std::max(2, static_cast<int>(width * factor)), std::max(2, static_cast<int>(height * factor))};
}

float softwareFrameSeconds(double presentCpuSeconds) {
  // Presenting with 0.02 s of CPU waits 0.02 / 0.18 = 0.11 s. A 0.001 s present rises to the 0.05
  // floor, and a negative time counts as zero.
  const double wait = std::max(presentCpuSeconds, 0.0) / kSoftwareCpuShare;
  return static_cast<float>(std::clamp(wait, static_cast<double>(kSoftwareFrameSeconds),
                                       static_cast<double>(kSoftwareSlowestFrameSeconds)));
}

}  // namespace halyx
