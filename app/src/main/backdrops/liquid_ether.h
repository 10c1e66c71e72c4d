// liquid_ether.h: the "Liquid Ether" backdrop, a small stable-fluids simulation on float
// textures: each step advects the velocity, adds the force of the pointer's movement (and of a
// slow stirrer of its own, so that the fluid lives while the pointer rests), diffuses it by
// viscosity, solves for the pressure that makes it divergence-free and subtracts it; the speed
// of the flow is then coloured.
#pragma once

#include <array>

#include "appearance/appearance.h"
#include "appearance/backdrop.h"
#include "main/backdrops/gl_program.h"

namespace halyx {

inline constexpr int kLiquidEtherIndex = 6;

// The simulation's passes, and its fields (two of each that a pass reads while writing).
struct LiquidEther {
  unsigned advection = 0, externalForce = 0, viscous = 0, divergence = 0, poisson = 0,
           pressure = 0, color = 0;
  std::array<RenderTarget, 2> velocity;
  std::array<RenderTarget, 2> pressureField;
  RenderTarget divergenceField;
  PointerPos lastPointer;
  float lastStirTime = 0;
};

// Compiles the seven passes. False when one fails (the message went to stderr).
bool createLiquidEther(LiquidEther& ether);

// Runs one simulation step of `step` seconds (none when 0, so a still backdrop stays still) at
// backdrop time `time` with the smoothed `pointer`, then colours the flow into `target`.
void renderLiquidEther(LiquidEther& ether, const RenderTarget& target, float step, float time,
                       PointerPos pointer, const std::array<Rgb, 3>& colors);

void releaseLiquidEther(LiquidEther& ether);

}  // namespace halyx
