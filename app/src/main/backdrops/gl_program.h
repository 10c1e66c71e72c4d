// gl_program.h: compiling the backdrops' GLSL programs and the off-screen targets they draw into.
// Every GL call here needs the window's OpenGL 3.3 core context to be current.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halyx {

// The vertex stage every full-screen backdrop pass shares: one triangle covering the canvas,
// made from gl_VertexID (no vertex buffer), with `uv` running 0..1 across the canvas.
extern const char* const kFullScreenTriangle;

// Compiles and links a program from `vertex`, `fragment` and an optional `geometry` stage.
// Returns 0 and writes the compiler's or linker's message to stderr, prefixed with `name`,
// when a stage fails; never throws.
unsigned compileProgram(std::string_view name, const char* vertex, const char* fragment,
                        const char* geometry = nullptr);

// An off-screen colour texture with its framebuffer.
struct RenderTarget {
  unsigned framebuffer = 0;
  unsigned texture = 0;
  int width = 0;
  int height = 0;
};

// Makes `target` `width` × `height` with `internalFormat` (GL_RGBA8 for pictures, a float format
// for simulation fields), re-creating it only when the size changed. False when the framebuffer
// is incomplete.
bool resizeTarget(RenderTarget& target, int width, int height, int internalFormat);
void releaseTarget(RenderTarget& target);

// The target's pixels as RGBA bytes, bottom row first.
std::vector<std::uint8_t> readPixels(const RenderTarget& target);

// Binds `target` as the draw framebuffer with a viewport of its size.
void bindTarget(const RenderTarget& target);

// Sets a float uniform of `program` (1 to 4 components); a name the program does not use is
// ignored.
void setUniform(unsigned program, const char* name, const float* values, int count);
void setUniform(unsigned program, const char* name, float value);
void setUniform(unsigned program, const char* name, float x, float y);
void setUniformInt(unsigned program, const char* name, int value);

// Binds `texture` to unit `unit` and points the sampler `name` at it.
void bindSampler(unsigned program, const char* name, int unit, unsigned texture);

// Draws the full-screen triangle with `program` (an empty vertex array is bound).
void drawFullScreen(unsigned program);

}  // namespace halyx
