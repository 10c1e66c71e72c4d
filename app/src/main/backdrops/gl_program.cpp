// gl_program.cpp: shader compilation, render targets and uniform helpers.
#include "main/backdrops/gl_program.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>

#include <iostream>
#include <string>

namespace halyx {
namespace {

// The buffer is sized from GL_INFO_LOG_LENGTH; a length of 0 or less gives an empty string without
// a second GL call.
std::string shaderLog(GLuint shader) {
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) glGetShaderInfoLog(shader, length, nullptr, text.data());
  return text;
}

std::string programLog(GLuint program) {
  GLint length = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) glGetProgramInfoLog(program, length, nullptr, text.data());
  return text;
}

// Returns the shader name on success. On failure it logs the message and deletes the shader, then
// returns 0, which callers treat as failure.
GLuint compileStage(std::string_view name, GLenum kind, const char* source) {
  const GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return shader;
  std::cerr << "halyxdm: the backdrop \"" << name << "\" did not compile: " << shaderLog(shader)
            << "\n";
  glDeleteShader(shader);
  return 0;
}

// A vertex array with no buffers: the core profile draws nothing without one bound.
GLuint emptyVertexArray() {
  // One vertex array, created on first use under whichever context is current, is shared by every
  // full-screen program.
  static GLuint array = 0;
  if (array == 0) glGenVertexArrays(1, &array);
  return array;
}

}  // namespace

// Vertex IDs 0, 1 and 2 give corners (0,0), (2,0) and (0,2), that is positions (-1,-1), (3,-1) and
// (-1,3). This makes one oversized triangle whose clipped part covers the viewport exactly, with
// uv running 0..1 across the visible part.
const char* const kFullScreenTriangle = R"(#version 330 core
out vec2 uv;
void main() {
  vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  uv = corner;
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

unsigned compileProgram(std::string_view name, const char* vertex, const char* fragment,
                        const char* geometry) {
  // Every stage is compiled before any result is checked, so each failing stage logs its own
  // message. A null geometry source leaves slot 2 at 0.
  const GLuint stages[3] = {compileStage(name, GL_VERTEX_SHADER, vertex),
                            compileStage(name, GL_FRAGMENT_SHADER, fragment),
                            geometry != nullptr ? compileStage(name, GL_GEOMETRY_SHADER, geometry)
                                                : 0};
  // Linking is attempted only when the vertex and fragment stages, and the geometry stage if one
  // was given, all compiled.
  const bool compiled = stages[0] != 0 && stages[1] != 0 && (geometry == nullptr || stages[2] != 0);
  GLuint program = 0;
  if (compiled) {
    program = glCreateProgram();
    for (GLuint stage : stages) {
      if (stage != 0) glAttachShader(program, stage);
    }
    glLinkProgram(program);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
      std::cerr << "halyxdm: the backdrop \"" << name << "\" did not link: " << programLog(program)
                << "\n";
      glDeleteProgram(program);
      program = 0;
    }
  }
  // Stage shaders are deleted in every outcome. Shaders still attached to a live program are only
  // flagged by GL and go away with the program.
  for (GLuint stage : stages) {
    if (stage != 0) glDeleteShader(stage);
  }
  return program;
}

bool resizeTarget(RenderTarget& target, int width, int height, int internalFormat) {
  // Only the size is compared. If a texture exists at the same width and height, the target and
  // its contents are kept as they are.
  if (target.texture != 0 && target.width == width && target.height == height) return true;
  releaseTarget(target);
  glGenTextures(1, &target.texture);
  glBindTexture(GL_TEXTURE_2D, target.texture);
  // Any internal format other than GL_RGBA8 is described as float data. The null pointer allocates
  // storage without uploading anything.
  const bool floats = internalFormat != GL_RGBA8;
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, GL_RGBA,
               floats ? GL_FLOAT : GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenFramebuffers(1, &target.framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.texture, 0);
  // Completeness is checked while the framebuffer is still bound, before the clear.
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  // Cleared once, so that a float field starts at rest rather than with whatever memory held.
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  target.width = width;
  target.height = height;
  // On an incomplete framebuffer the texture and framebuffer are both deleted, the target is
  // zeroed, and false is returned.
  if (!complete) releaseTarget(target);
  return complete;
}

// Zero names are skipped. Resetting to RenderTarget{} also zeroes the size, so the next
// resizeTarget call always re-creates the target.
void releaseTarget(RenderTarget& target) {
  if (target.framebuffer != 0) glDeleteFramebuffers(1, &target.framebuffer);
  if (target.texture != 0) glDeleteTextures(1, &target.texture);
  target = RenderTarget{};
}

std::vector<std::uint8_t> readPixels(const RenderTarget& target) {
  // Allocates width × height × 4 bytes. A zero-sized target returns the empty vector without
  // touching GL. Pack alignment 1 keeps rows tightly packed at any width.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(target.width) * target.height * 4);
  if (pixels.empty()) return pixels;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, target.width, target.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return pixels;
}

void bindTarget(const RenderTarget& target) {
  glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
  glViewport(0, 0, target.width, target.height);
}

void setUniform(unsigned program, const char* name, const float* values, int count) {
  const GLint location = glGetUniformLocation(program, name);
  if (location < 0) return;
  // Counts outside 1..4 set nothing. glUniform applies to the program currently in use, so
  // `program` must already be bound.
  switch (count) {
    case 1: glUniform1fv(location, 1, values); break;
    case 2: glUniform2fv(location, 1, values); break;
    case 3: glUniform3fv(location, 1, values); break;
    case 4: glUniform4fv(location, 1, values); break;
    default: break;
  }
}

void setUniform(unsigned program, const char* name, float value) {
  setUniform(program, name, &value, 1);
}

void setUniform(unsigned program, const char* name, float x, float y) {
  const float values[2] = {x, y};
  setUniform(program, name, values, 2);
}

void setUniformInt(unsigned program, const char* name, int value) {
  const GLint location = glGetUniformLocation(program, name);
  if (location >= 0) glUniform1i(location, value);
}

void bindSampler(unsigned program, const char* name, int unit, unsigned texture) {
  // Leaves `unit` as the active texture unit. The sampler uniform is set on the program in use, so
  // call this after glUseProgram.
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
  glBindTexture(GL_TEXTURE_2D, texture);
  setUniformInt(program, name, unit);
}

// Draws three vertices from the empty array; their positions come from gl_VertexID in
// kFullScreenTriangle.
void drawFullScreen(unsigned program) {
  glUseProgram(program);
  glBindVertexArray(emptyVertexArray());
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

}  // namespace halyx
