// backdrop.h: one backdrop as the window draws it: its GL program (or, for "Liquid Ether" and
// "Particles", its simulation and its point cloud), its off-screen picture, its own clock and
// its smoothed pointer. Created on first use; needs the window's GL context to be current.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "appearance/appearance.h"
#include "appearance/backdrop.h"
#include "main/backdrops/gl_program.h"
#include "main/backdrops/liquid_ether.h"
#include "main/backdrops/particles.h"

namespace halyx {

// A fixed input of a backdrop's program: a float uniform of 1 to 4 components.
struct BackdropConstant {
  const char* name;
  std::array<float, 4> values;
  int count;
};

// What a backdrop is made of: its name, the body of its fragment program (its inputs and
// `main`, after the shared prelude that declares uv, fragColor, resolution, time, mouse,
// customColors and color0-2), its fixed inputs and its own three colours.
struct BackdropSpec {
  std::string_view name;
  std::string fragment;
  std::vector<BackdropConstant> constants;
  std::array<Rgb, 3> colors;
};

// The recipe of backdrop `index` (0-11): its name, colours and shader; "Liquid Ether" and
// "Particles" have only their name and colours here.
const BackdropSpec& backdropSpec(int index);

// What one render is given.
struct BackdropInputs {
  float step = 0;  // seconds of backdrop time to move on (0 holds the picture still)
  int width = 0;
  int height = 0;
  PointerPos pointerTarget;
  bool customColors = false;
  std::array<Rgb, 3> colors;  // the colours to draw with, custom or the backdrop's own
};

struct BackdropState {
  int index = 1;
  BackdropSpec spec;
  bool created = false;
  bool failed = false;  // a stage did not compile: the solid colour stands in
  unsigned program = 0;
  RenderTarget target;
  float time = 0;
  PointerPos pointer;
  LiquidEther ether;
  ParticleCloud particles;
};

// A backdrop of `spec` (one of backdropSpec's, or another for tests), not yet created.
BackdropState makeBackdrop(int index, BackdropSpec spec);

// Compiles the backdrop's programs and makes its resources once. False when a stage failed to
// compile (the message went to stderr); it is not tried again.
bool ensureCreated(BackdropState& backdrop);

// Moves the backdrop's clock and pointer on and draws it into its target at the inputs' size.
// Returns the target, or null when the backdrop failed or the size is below 2 × 2.
const RenderTarget* render(BackdropState& backdrop, const BackdropInputs& inputs);

// Deletes every GL object of the backdrop.
void releaseBackdrop(BackdropState& backdrop);

}  // namespace halyx
