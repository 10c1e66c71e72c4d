// backdrop_renderer.h: the window's backdrop, rendered once per frame before the frame paints
// it: only the chosen backdrop exists, made on first use; a backdrop that holds still is drawn
// once and then left alone, so an untouched window presents no new frames.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "appearance/appearance.h"
#include "appearance/backdrop.h"
#include "main/backdrops/backdrop.h"
#include "main/backdrops/software_renderer.h"

namespace halyx {

struct BackdropRenderer {
  bool software = false;  // a CPU rasteriser: reduced canvas, pictures within a CPU budget
  double presentCost = 0;  // on a CPU rasteriser: the CPU seconds a present takes, averaged
  float frameSeconds = kSoftwareFrameSeconds;  // on a CPU rasteriser: the wait between pictures
  std::optional<BackdropState> current;
  std::array<bool, kBackdropCount> failed{};  // did not compile: the solid colour stands in
  float waited = 0;            // frame time not yet passed on to the backdrop
  bool drawn = false;          // the texture holds a picture of the current backdrop
  std::uint64_t drawnInputs = 0;  // what that picture was drawn from, besides time and pointer
  std::uint64_t version = 0;   // moves on whenever the texture holds a new picture
};

// One frame of the shader background: moves the chosen backdrop on and returns its texture, or
// no texture (paint the solid colour) for a window below 2 × 2 pixels or a backdrop that failed
// to compile. Needs the window's GL context current; never throws for GL trouble.
BackdropTexture renderBackdrop(BackdropRenderer& renderer, const BackdropFrame& frame,
                               const AppearanceSettings& look);

// Records what presenting a frame cost in CPU time on a software renderer, so that the backdrop's
// pictures keep within their share of one core.
void notePresentCost(BackdropRenderer& renderer, double cpuSeconds);

// Deletes the backdrop's GL objects while the context still exists.
void releaseBackdrops(BackdropRenderer& renderer);

}  // namespace halyx
