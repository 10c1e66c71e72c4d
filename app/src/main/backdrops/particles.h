// particles.h: the "Particles" backdrop, 200 glowing points drifting in 3-D inside a ball,
// turned slowly by a model matrix, seen through a view and a perspective projection, and grown
// into soft discs by a geometry stage.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "appearance/appearance.h"
#include "main/backdrops/gl_program.h"

namespace halyx {

inline constexpr int kParticlesIndex = 7;
inline constexpr int kParticleCount = 200;

// One vertex of the cloud, 40 bytes: a point of the unit ball, four random values in 0..1 (size,
// tint, drift speed, phase) and its colour.
struct ParticleVertex {
  std::array<float, 3> position;
  std::array<float, 4> random;
  std::array<float, 3> color;
};
static_assert(sizeof(ParticleVertex) == 40);

// The cloud's set-up from `uniform01` (uniform in 0..1): each position is a point drawn with
// components uniform in -1..1, redrawn while its squared length is above 1 or exactly 0, then
// scaled by the cube root of another uniform value; four uniform values and white follow.
std::vector<ParticleVertex> particleSetUp(const std::function<float()>& uniform01);

struct ParticleCloud {
  unsigned program = 0;
  unsigned vertexArray = 0;
  unsigned vertexBuffer = 0;
};

// Compiles the stages and uploads a cloud set up from a fixed seed, so every start shows the
// same cloud. False when a stage fails (the message went to stderr).
bool createParticles(ParticleCloud& cloud);

// Clears `target` to transparent and draws the cloud at backdrop time `time`, tinted by `colors`.
void renderParticles(const ParticleCloud& cloud, const RenderTarget& target, float time,
                     const std::array<Rgb, 3>& colors);

void releaseParticles(ParticleCloud& cloud);

}  // namespace halyx
