// backdrop_renderer.cpp: choosing, pacing and rendering the backdrop each frame.
#include "main/backdrops/backdrop_renderer.h"

#include <bit>
#include <cstdint>
#include <utility>

#include "main/backdrops/shaders.h"
#include "main/backdrops/software_renderer.h"

namespace halyx {
namespace {

// Folds `value` into `seed` using shifted copies of the seed itself, so the same values fed in a
// different order give a different result.
void mix(std::uint64_t& seed, std::uint64_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// Builds a 64-bit fingerprint of everything a picture depends on apart from time and pointer: the
// backdrop index, the canvas size, whether custom colours are on, and each colour's bit pattern.
// Because bit_cast compares exact bits, 0.0 and -0.0 count as different inputs.
std::uint64_t inputsOf(const BackdropInputs& inputs, int index) {
  std::uint64_t seed = 0;
  mix(seed, static_cast<std::uint64_t>(index));
  mix(seed, static_cast<std::uint64_t>(inputs.width));
  mix(seed, static_cast<std::uint64_t>(inputs.height));
  mix(seed, inputs.customColors ? 1 : 0);
  for (const Rgb& c : inputs.colors) {
    mix(seed, std::bit_cast<std::uint32_t>(c.r));
    mix(seed, std::bit_cast<std::uint32_t>(c.g));
    mix(seed, std::bit_cast<std::uint32_t>(c.b));
  }
  return seed;
}

// Converts the GL texture name into an ImTextureID and gives it flipped v coordinates.
BackdropTexture textureOf(const BackdropState& backdrop) {
  // A render target's first row is the bottom of the picture.
  return {reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(backdrop.target.texture)),
          ImVec2(0, 1), ImVec2(1, 0)};
}

// Keeps at most one backdrop alive. Switching index releases the old backdrop's GL objects before
// the new one is made, and clears `drawn` so the new texture is rendered before it is returned.
BackdropState& chosen(BackdropRenderer& renderer, int index) {
  if (!renderer.current || renderer.current->index != index) {
    if (renderer.current) releaseBackdrop(*renderer.current);
    renderer.current = makeBackdrop(index, backdropSpec(index));
    renderer.drawn = false;
  }
  return *renderer.current;
}

}  // namespace

// The array is built once, on first call, in index order, so each entry's position is that
// backdrop's index; Liquid Ether sits at 6, matching kLiquidEtherIndex. The argument goes through
// backdropIndex before indexing.
const BackdropSpec& backdropSpec(int index) {
  static const std::array<BackdropSpec, kBackdropCount> specs = {
      colorBendsSpec(),
      galaxySpec(),
      lightRaysSpec(),
      lightningSpec(),
      lineWavesSpec(),
      liquidChromeSpec(),
      BackdropSpec{"Liquid Ether", "", {},
                   {Rgb{0.32f, 0.15f, 1.0f}, Rgb{1.0f, 0.62f, 0.99f}, Rgb{1.0f, 0.97f, 0.75f}}},
      BackdropSpec{"Particles", "", {}, {Rgb{1, 1, 1}, Rgb{0.8f, 0.85f, 1}, Rgb{1, 0.9f, 0.8f}}},
      pixelSnowSpec(),
      plasmaSpec(),
      prismSpec(),
      prismaticBurstSpec()};
  return specs[static_cast<std::size_t>(backdropIndex(index))];
}

BackdropTexture renderBackdrop(BackdropRenderer& renderer, const BackdropFrame& frame,
                               const AppearanceSettings& look) {
  // A canvas under 2 × 2, or a backdrop marked failed, gets an empty texture, which means the
  // solid colour is painted instead; a failed backdrop is not retried here.
  if (frame.width < 2 || frame.height < 2) return {};
  const int index = backdropIndex(look.backdrop);
  if (renderer.failed[static_cast<std::size_t>(index)]) return {};
  BackdropState& backdrop = chosen(renderer, index);

  // A negative dt counts as 0. With motion on a software rasteriser, frames reuse the old picture
  // until `waited` reaches 90% of frameSeconds. For example, with frameSeconds 0.1 and dt 0.016,
  // five frames reuse it and the sixth, at 0.096, draws.
  renderer.waited += frame.dt > 0 ? frame.dt : 0;
  if (look.motion && renderer.software && renderer.drawn &&
      renderer.waited < renderer.frameSeconds * 0.9f) {
    return textureOf(backdrop);
  }
  const CanvasSize canvas = backdropCanvas(frame.width, frame.height, renderer.software);
  BackdropInputs inputs;
  inputs.step = backdropTimeStep(renderer.waited, look.shaderSpeed, look.motion);
  inputs.width = canvas.width;
  inputs.height = canvas.height;
  inputs.pointerTarget = frame.pointer;
  inputs.customColors = look.shaderCustom;
  inputs.colors = look.shaderCustom ? look.shaderColors : backdrop.spec.colors;
  // The banked time is consumed here, whether or not a new picture is drawn below.
  renderer.waited = 0;

  const std::uint64_t drawnFrom = inputsOf(inputs, index);
  // If there is no time to advance and the fingerprint matches the last picture, the texture
  // already shows this picture. Nothing is rendered and `version` stays put.
  if (inputs.step <= 0 && renderer.drawn && drawnFrom == renderer.drawnInputs) {
    return textureOf(backdrop);
  }
  // Only the backdrop's own failed flag is copied. A null result that leaves backdrop.failed unset
  // is tried again on the next frame.
  if (render(backdrop, inputs) == nullptr) {
    renderer.failed[static_cast<std::size_t>(index)] = backdrop.failed;
    renderer.drawn = false;
    return {};
  }
  renderer.drawn = true;
  renderer.drawnInputs = drawnFrom;
  ++renderer.version;
  return textureOf(backdrop);
}

void notePresentCost(BackdropRenderer& renderer, double cpuSeconds) {
  // A running average: one slow present (the first, which compiles the shader) does not set the pace.
  renderer.presentCost = renderer.presentCost <= 0 ? cpuSeconds : 0.8 * renderer.presentCost + 0.2 * cpuSeconds;
  // The first measurement (presentCost still 0) is taken as it is; later ones blend 80/20. For
  // example, an average of 0.010 and a new cost of 0.020 give 0.012.
  renderer.frameSeconds = softwareFrameSeconds(renderer.presentCost);
}

// Must run while the GL context is current. After the reset, the next renderBackdrop call makes
// the chosen backdrop afresh.
void releaseBackdrops(BackdropRenderer& renderer) {
  if (renderer.current) releaseBackdrop(*renderer.current);
  renderer.current.reset();
  renderer.drawn = false;
}

}  // namespace halyx
