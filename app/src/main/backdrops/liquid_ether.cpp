// liquid_ether.cpp: the fluid passes and their order.
#include "main/backdrops/liquid_ether.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace halyx {
namespace {

// Velocities are in grid cells per second; `texelSize` is one cell in texture coordinates and
// `boundarySpace` keeps samples one cell inside the walls.
const char* const kAdvection = R"(#version 330 core
in vec2 uv; out vec4 fragColor;
uniform sampler2D velocity; uniform vec2 texelSize; uniform vec2 boundarySpace; uniform float dt;
uniform float isBFECC;
void main() {
  vec2 v = texture(velocity, uv).xy;
  vec2 back = clamp(uv - dt * v * texelSize, boundarySpace, 1.0 - boundarySpace);
  vec2 moved = texture(velocity, back).xy;
  if (isBFECC > 0.5) {
    vec2 forth = clamp(back + dt * moved * texelSize, boundarySpace, 1.0 - boundarySpace);
    vec2 error = 0.5 * (texture(velocity, forth).xy - v);
    moved = texture(velocity, clamp(back - error * texelSize, boundarySpace, 1.0 - boundarySpace)).xy;
  }
  fragColor = vec4(moved * 0.998, 0.0, 1.0);
}
)";

// Adds two Gaussian pushes to the velocity. Each falls off as exp(-|d|²), where d is the
// clip-space distance (-1..1) from its centre divided by `scale`. For example, with scale 0.18, a
// cell 0.18 from the centre gets about 37% of the force.
const char* const kExternalForce = R"(#version 330 core
in vec2 uv; out vec4 fragColor;
uniform sampler2D velocity; uniform vec2 force; uniform vec2 center; uniform vec2 scale;
uniform vec2 stirForce; uniform vec2 stirCenter;
vec2 push(vec2 f, vec2 c) {
  vec2 d = (uv * 2.0 - 1.0 - c) / scale;
  return f * exp(-dot(d, d));
}
void main() {
  vec2 v = texture(velocity, uv).xy + push(force, center) + push(stirForce, stirCenter);
  fragColor = vec4(v, 0.0, 1.0);
}
)";

// One Jacobi step of implicit diffusion: each cell becomes (start + a·(sum of its four
// neighbours)) / (1 + 4a), with a = viscosity·dt. For example, kViscosity 30 and dt 1/60 give a =
// 0.5 and a divisor of 3.
const char* const kViscous = R"(#version 330 core
in vec2 uv; out vec4 fragColor;
uniform sampler2D velocity; uniform sampler2D velocityStart; uniform vec2 texelSize;
uniform float viscosity; uniform float dt;
void main() {
  vec2 l = texture(velocity, uv - vec2(texelSize.x, 0.0)).xy;
  vec2 r = texture(velocity, uv + vec2(texelSize.x, 0.0)).xy;
  vec2 b = texture(velocity, uv - vec2(0.0, texelSize.y)).xy;
  vec2 t = texture(velocity, uv + vec2(0.0, texelSize.y)).xy;
  vec2 start = texture(velocityStart, uv).xy;
  float a = viscosity * dt;
  fragColor = vec4((start + a * (l + r + b + t)) / (1.0 + 4.0 * a), 0.0, 1.0);
}
)";

// Computes the central-difference divergence in cell units, taking x from the left and right
// neighbours and y from the bottom and top ones, and stores it in the red channel.
const char* const kDivergence = R"(#version 330 core
in vec2 uv; out vec4 fragColor;
uniform sampler2D velocity; uniform vec2 texelSize;
void main() {
  float l = texture(velocity, uv - vec2(texelSize.x, 0.0)).x;
  float r = texture(velocity, uv + vec2(texelSize.x, 0.0)).x;
  float b = texture(velocity, uv - vec2(0.0, texelSize.y)).y;
  float t = texture(velocity, uv + vec2(0.0, texelSize.y)).y;
  fragColor = vec4(0.5 * (r - l + t - b), 0.0, 0.0, 1.0);
}
)";

// One Jacobi step of the pressure equation: (sum of neighbouring pressures − divergence) / 4, kept
// in the red channel only.
const char* const kPoisson = R"(#version 330 core
in vec2 uv; out vec4 fragColor;
uniform sampler2D pressure; uniform sampler2D divergence; uniform vec2 texelSize;
void main() {
  float l = texture(pressure, uv - vec2(texelSize.x, 0.0)).x;
  float r = texture(pressure, uv + vec2(texelSize.x, 0.0)).x;
  float b = texture(pressure, uv - vec2(0.0, texelSize.y)).x;
  float t = texture(pressure, uv + vec2(0.0, texelSize.y)).x;
  float div = texture(divergence, uv).x;
  fragColor = vec4((l + r + b + t - div) * 0.25, 0.0, 0.0, 1.0);
}
)";

// Subtracts half the central pressure difference from the velocity, the same half-scale the
// divergence pass used, so the result comes out close to divergence-free.
const char* const kPressure = R"(#version 330 core
in vec2 uv; out vec4 fragColor;
uniform sampler2D velocity; uniform sampler2D pressure; uniform vec2 texelSize;
void main() {
  float l = texture(pressure, uv - vec2(texelSize.x, 0.0)).x;
  float r = texture(pressure, uv + vec2(texelSize.x, 0.0)).x;
  float b = texture(pressure, uv - vec2(0.0, texelSize.y)).x;
  float t = texture(pressure, uv + vec2(0.0, texelSize.y)).x;
  vec2 v = texture(velocity, uv).xy - 0.5 * vec2(r - l, t - b);
  fragColor = vec4(v, 0.0, 1.0);
}
)";

// Colours by speed. length/10 is clamped to 0..1; the ramp runs color0 → color1 over the first
// half and color1 → color2 over the second, and fades in over the background until 0.35. For
// example, 5 cells per second gives 0.5: exactly color1, fully covering the background.
const char* const kColor = R"(#version 330 core
in vec2 uv; out vec4 fragColor;
uniform sampler2D velocity; uniform vec3 color0; uniform vec3 color1; uniform vec3 color2;
uniform vec3 bgColor;
void main() {
  vec2 v = texture(velocity, uv).xy;
  float speed = clamp(length(v) / 10.0, 0.0, 1.0);
  vec3 ramp = speed < 0.5 ? mix(color0, color1, speed * 2.0) : mix(color1, color2, speed * 2.0 - 1.0);
  fragColor = vec4(mix(bgColor, ramp, smoothstep(0.0, 0.35, speed)), 1.0);
}
)";

// Each iteration costs one full-grid pass per simulation step.
constexpr int kViscousIterations = 4;
constexpr int kPoissonIterations = 16;
// Paired with dt in the viscous pass as a = viscosity·dt.
constexpr float kViscosity = 30.0f;
// Cells per second added per unit of pointer travel (the canvas spans 2 units).
constexpr float kForce = 120.0f;
// The RGB colour shown where the fluid is still.
constexpr float kBackground[3] = {0.02f, 0.02f, 0.04f};
// At creation the stirrer runs for a moment, so that even a still backdrop shows a flow.
constexpr int kWarmUpSteps = 30;

// The grid: an eighth of the canvas in each direction, between 16 and 160 cells.
int gridSide(int canvas) { return std::clamp(canvas / 8, 16, 160); }

// Binds `out` as the draw target and makes `program` current. This must come before that program's
// uniforms are set, because setUniform writes to the program in use.
void pass(unsigned program, const RenderTarget& out) {
  bindTarget(out);
  glUseProgram(program);
}

// Sets one cell of `field` in texture coordinates; for example, a 160 × 90 grid gives (1/160,
// 1/90).
void setTexel(unsigned program, const RenderTarget& field) {
  setUniform(program, "texelSize", 1.0f / static_cast<float>(field.width),
             1.0f / static_cast<float>(field.height));
}

// The stirrer's path: a slow figure across the middle of the canvas.
PointerPos stirAt(float time) {
  // The stirrer stays within ±0.55 in x and ±0.45 in y in clip space, moving at two different
  // rates.
  return {0.55f * std::sin(time * 0.7f), 0.45f * std::sin(time * 1.1f + 0.8f)};
}

// All five fields share one grid size; for example, a 1280 × 720 canvas gives 160 × 90. The &&
// chain stops resizing at the first incomplete framebuffer.
bool ensureFields(LiquidEther& ether, int width, int height) {
  const int w = gridSide(width);
  const int h = gridSide(height);
  bool ok = true;
  for (RenderTarget& field : ether.velocity) ok = ok && resizeTarget(field, w, h, GL_RGBA16F);
  for (RenderTarget& field : ether.pressureField) ok = ok && resizeTarget(field, w, h, GL_RGBA16F);
  return ok && resizeTarget(ether.divergenceField, w, h, GL_RGBA16F);
}

// Each pass reads index 0 of a pair, writes index 1, then swaps, so after every pass the newest
// field is at index 0. A pass never samples the texture it draws into.
void simulate(LiquidEther& ether, float dt, float time, PointerPos pointer) {
  auto& v = ether.velocity;
  const RenderTarget& grid = v[0];
  const float boundary[2] = {1.0f / static_cast<float>(grid.width),
                             1.0f / static_cast<float>(grid.height)};

  // Advection with BFECC on: trace back, trace forward again, and correct by half the round-trip
  // error before the final sample.
  pass(ether.advection, v[1]);
  bindSampler(ether.advection, "velocity", 0, v[0].texture);
  setTexel(ether.advection, grid);
  setUniform(ether.advection, "boundarySpace", boundary, 2);
  setUniform(ether.advection, "dt", dt);
  setUniform(ether.advection, "isBFECC", 1.0f);
  drawFullScreen(ether.advection);
  std::swap(v[0], v[1]);

  // Both forces scale with how far their source moved since the last step. A resting pointer
  // therefore adds nothing, while the stirrer moves whenever time advances.
  const PointerPos stir = stirAt(time);
  const PointerPos stirBefore = stirAt(ether.lastStirTime);
  pass(ether.externalForce, v[1]);
  bindSampler(ether.externalForce, "velocity", 0, v[0].texture);
  setUniform(ether.externalForce, "force", (pointer.x - ether.lastPointer.x) * kForce,
             (pointer.y - ether.lastPointer.y) * kForce);
  setUniform(ether.externalForce, "center", pointer.x, pointer.y);
  setUniform(ether.externalForce, "stirForce", (stir.x - stirBefore.x) * kForce,
             (stir.y - stirBefore.y) * kForce);
  setUniform(ether.externalForce, "stirCenter", stir.x, stir.y);
  setUniform(ether.externalForce, "scale", 0.18f, 0.18f);
  drawFullScreen(ether.externalForce);
  std::swap(v[0], v[1]);
  ether.lastPointer = pointer;
  ether.lastStirTime = time;

  // Jacobi iterations of the implicit diffusion, each anchored to the field the force left; that
  // field is parked in the second pressure buffer, which is free until the pressure solve.
  std::swap(ether.pressureField[1], v[0]);
  // After the swap, pressureField[1] holds the force output and v[0] holds the old pressure
  // buffer. That is why the first iteration reads the parked field instead of v[0].
  for (int i = 0; i < kViscousIterations; ++i) {
    const RenderTarget& from = i == 0 ? ether.pressureField[1] : v[0];
    pass(ether.viscous, v[1]);
    bindSampler(ether.viscous, "velocity", 0, from.texture);
    bindSampler(ether.viscous, "velocityStart", 1, ether.pressureField[1].texture);
    setTexel(ether.viscous, grid);
    setUniform(ether.viscous, "viscosity", kViscosity);
    setUniform(ether.viscous, "dt", dt);
    drawFullScreen(ether.viscous);
    std::swap(v[0], v[1]);
  }
  // Hands the parked texture back to the velocity pair as its spare half. The spare velocity
  // buffer returns to pressureField[1], so the five textures stay distinct.
  std::swap(ether.pressureField[1], v[1]);

  pass(ether.divergence, ether.divergenceField);
  bindSampler(ether.divergence, "velocity", 0, v[0].texture);
  setTexel(ether.divergence, grid);
  drawFullScreen(ether.divergence);

  auto& p = ether.pressureField;
  // The pressure solve starts from zero at every step rather than from the last step's pressure.
  bindTarget(p[0]);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  for (int i = 0; i < kPoissonIterations; ++i) {
    pass(ether.poisson, p[1]);
    bindSampler(ether.poisson, "pressure", 0, p[0].texture);
    bindSampler(ether.poisson, "divergence", 1, ether.divergenceField.texture);
    setTexel(ether.poisson, grid);
    drawFullScreen(ether.poisson);
    std::swap(p[0], p[1]);
  }

  // The result goes into v[1] and is swapped to v[0], where colour() reads it.
  pass(ether.pressure, v[1]);
  bindSampler(ether.pressure, "velocity", 0, v[0].texture);
  bindSampler(ether.pressure, "pressure", 1, p[0].texture);
  setTexel(ether.pressure, grid);
  drawFullScreen(ether.pressure);
  std::swap(v[0], v[1]);
}

// Draws into the caller's target from velocity[0], the newest field after simulate.
void colour(LiquidEther& ether, const RenderTarget& target, const std::array<Rgb, 3>& colors) {
  pass(ether.color, target);
  bindSampler(ether.color, "velocity", 0, ether.velocity[0].texture);
  const char* names[3] = {"color0", "color1", "color2"};
  for (int i = 0; i < 3; ++i) {
    const Rgb& c = colors[static_cast<std::size_t>(i)];
    const float values[3] = {c.r, c.g, c.b};
    setUniform(ether.color, names[i], values, 3);
  }
  setUniform(ether.color, "bgColor", kBackground, 3);
  drawFullScreen(ether.color);
}

}  // namespace

bool createLiquidEther(LiquidEther& ether) {
  // Every pass shares kFullScreenTriangle as its vertex stage. On the first failure it returns
  // false and leaves the earlier programs compiled; releaseLiquidEther deletes whichever are
  // non-zero.
  const std::pair<unsigned*, const char*> stages[] = {
      {&ether.advection, kAdvection}, {&ether.externalForce, kExternalForce},
      {&ether.viscous, kViscous},     {&ether.divergence, kDivergence},
      {&ether.poisson, kPoisson},     {&ether.pressure, kPressure},
      {&ether.color, kColor}};
  for (const auto& [program, source] : stages) {
    *program = compileProgram("Liquid Ether", kFullScreenTriangle, source);
    if (*program == 0) return false;
  }
  return true;
}

void renderLiquidEther(LiquidEther& ether, const RenderTarget& target, float step, float time,
                       PointerPos pointer, const std::array<Rgb, 3>& colors) {
  // New fields start at rest; the stirrer then warms them up.
  const bool fresh = ether.velocity[0].width != gridSide(target.width) ||
                     ether.velocity[0].height != gridSide(target.height);
  if (!ensureFields(ether, target.width, target.height)) return;
  if (fresh) {
    ether.lastPointer = pointer;
    // Warm-up runs 30 steps of 1/30 s over the second before `time`. Setting lastStirTime one
    // second back makes the first stir stride 1/30 s. Holding the pointer fixed means the pointer
    // adds no force during warm-up.
    ether.lastStirTime = time - 1.0f;
    for (int i = 1; i <= kWarmUpSteps; ++i) {
      simulate(ether, 1.0f / 30, time - 1.0f + static_cast<float>(i) / 30, pointer);
    }
  }
  // A step of 0 skips the simulation but still colours, so the same picture is drawn again.
  if (step > 0) simulate(ether, step, time, pointer);
  colour(ether, target, colors);
}

// Zero programs and targets are skipped, so this also undoes a createLiquidEther that stopped part
// way.
void releaseLiquidEther(LiquidEther& ether) {
  for (unsigned* program : {&ether.advection, &ether.externalForce, &ether.viscous,
                            &ether.divergence, &ether.poisson, &ether.pressure, &ether.color}) {
    if (*program != 0) glDeleteProgram(*program);
    *program = 0;
  }
  for (RenderTarget& field : ether.velocity) releaseTarget(field);
  for (RenderTarget& field : ether.pressureField) releaseTarget(field);
  releaseTarget(ether.divergenceField);
  ether.lastPointer = {};
  ether.lastStirTime = 0;
}

}  // namespace halyx
