// backdrop.cpp: creating and rendering one backdrop.
#include "main/backdrops/backdrop.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>

#include <string>
#include <utility>

namespace halyx {
namespace {

// These declarations are shared by every shader backdrop. ensureCreated puts them in front of the
// spec's fragment body, so that body must not repeat them.
const char* const kPrelude = R"(#version 330 core
in vec2 uv;
out vec4 fragColor;
uniform vec2 resolution;
uniform float time;
uniform vec2 mouse;
uniform float customColors;
uniform vec3 color0;
uniform vec3 color1;
uniform vec3 color2;
)";

void setColor(unsigned program, const char* name, const Rgb& color) {
  const float values[3] = {color.r, color.g, color.b};
  setUniform(program, name, values, 3);
}

void setCommonInputs(const BackdropState& backdrop, const BackdropInputs& inputs) {
  const unsigned program = backdrop.program;
  // The program is made current before its inputs are set, because glUniform calls act on the
  // program in use.
  glUseProgram(program);
  setUniform(program, "resolution", static_cast<float>(inputs.width),
             static_cast<float>(inputs.height));
  setUniform(program, "time", backdrop.time);
  setUniform(program, "mouse", backdrop.pointer.x, backdrop.pointer.y);
  // The uniform is a float, so the flag is passed as 1 or 0.
  setUniform(program, "customColors", inputs.customColors ? 1.0f : 0.0f);
  setColor(program, "color0", inputs.colors[0]);
  setColor(program, "color1", inputs.colors[1]);
  setColor(program, "color2", inputs.colors[2]);
  for (const BackdropConstant& constant : backdrop.spec.constants) {
    setUniform(program, constant.name, constant.values.data(), constant.count);
  }
}

}  // namespace

BackdropState makeBackdrop(int index, BackdropSpec spec) {
  BackdropState backdrop;
  backdrop.index = index;
  backdrop.spec = std::move(spec);
  return backdrop;
}

bool ensureCreated(BackdropState& backdrop) {
  if (backdrop.created) return true;
  // A backdrop that failed once is not built again, so render returns null on every later frame.
  if (backdrop.failed) return false;
  bool ok = false;
  if (backdrop.index == kLiquidEtherIndex) {
    ok = createLiquidEther(backdrop.ether);
  } else if (backdrop.index == kParticlesIndex) {
    ok = createParticles(backdrop.particles);
  } else {
    const std::string fragment = kPrelude + backdrop.spec.fragment;
    backdrop.program = compileProgram(backdrop.spec.name, kFullScreenTriangle, fragment.c_str());
    ok = backdrop.program != 0;
  }
  backdrop.created = ok;
  backdrop.failed = !ok;
  // Frees whatever part was made before the failure; created is already false at this point.
  if (!ok) releaseBackdrop(backdrop);
  return ok;
}

const RenderTarget* render(BackdropState& backdrop, const BackdropInputs& inputs) {
  // The size is checked before anything is created, so a window below 2 x 2 compiles nothing.
  if (inputs.width < 2 || inputs.height < 2) return nullptr;
  if (!ensureCreated(backdrop)) return nullptr;
  if (!resizeTarget(backdrop.target, inputs.width, inputs.height, GL_RGBA8)) return nullptr;
  // The clock and pointer move only on frames that draw. A step of 0 draws the same picture again.
  backdrop.time += inputs.step;
  backdrop.pointer = smoothPointer(backdrop.pointer, inputs.pointerTarget, inputs.step);
  // Blending, scissor, depth and culling are switched off so the whole target is written, whatever
  // state the window left enabled.
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  if (backdrop.index == kLiquidEtherIndex) {
    renderLiquidEther(backdrop.ether, backdrop.target, inputs.step, backdrop.time,
                      backdrop.pointer, inputs.colors);
  } else if (backdrop.index == kParticlesIndex) {
    renderParticles(backdrop.particles, backdrop.target, backdrop.time, inputs.colors);
  } else {
    bindTarget(backdrop.target);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    setCommonInputs(backdrop, inputs);
    drawFullScreen(backdrop.program);
  }
  // The bindings are reset to their defaults so the window's later drawing starts from a known
  // state.
  glUseProgram(0);
  glBindVertexArray(0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return &backdrop.target;
}

void releaseBackdrop(BackdropState& backdrop) {
  if (backdrop.program != 0) glDeleteProgram(backdrop.program);
  backdrop.program = 0;
  releaseTarget(backdrop.target);
  releaseLiquidEther(backdrop.ether);
  releaseParticles(backdrop.particles);
  // Clearing created lets ensureCreated build the backdrop again, unless it had failed before.
  backdrop.created = false;
}

}  // namespace halyx
