// particles.cpp: the particle cloud's set-up, matrices and stages.
#include "main/backdrops/particles.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>

#include <cmath>
#include <cstddef>
#include <random>

namespace halyx {
namespace {

// Each particle's position is scaled by `spread` and transformed by modelMatrix, then moved along
// an orbit of its own. random.z sets the orbit's speed, random.w its phase and random.x its radius
// (0.1..1.2). Size shrinks with view depth: with baseSize 100 and random.x 0.5, a particle 20
// units away gets vSize 5.
const char* const kVertex = R"(#version 330 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec4 random;
layout(location = 2) in vec3 color;
uniform mat4 modelMatrix; uniform mat4 viewMatrix; uniform mat4 projectionMatrix;
uniform float time; uniform float spread; uniform float baseSize; uniform float sizeRandomness;
uniform vec2 resolution;
uniform vec3 tint0; uniform vec3 tint1; uniform vec3 tint2; uniform float useTint;
out vec3 vColor; out float vSize; out float vRandom;
void main() {
  vec4 world = modelMatrix * vec4(position * spread, 1.0);
  float t = time * mix(0.4, 1.2, random.z) + random.w * 6.2831;
  world.xyz += vec3(sin(t), cos(t * 0.8), sin(t * 0.6)) * mix(0.1, 1.2, random.x);
  vec4 view = viewMatrix * world;
  gl_Position = projectionMatrix * view;
  vSize = baseSize * (1.0 + sizeRandomness * (random.x - 0.5)) / max(-view.z, 0.1);
  vec3 tint = random.y < 0.34 ? tint0 : random.y < 0.67 ? tint1 : tint2;
  vColor = useTint > 0.5 ? tint * color : color;
  vRandom = random.w;
}
)";

// Expands each point into a strip of four corners: (-1,-1), (1,-1), (-1,1), (1,1). Multiplying the
// extent by w cancels the perspective divide, so the quad is vSize pixels across at any depth.
const char* const kGeometry = R"(#version 330 core
layout(points) in;
layout(triangle_strip, max_vertices = 4) out;
in vec3 vColor[]; in float vSize[]; in float vRandom[];
uniform vec2 resolution;
out vec3 gColor; out vec2 gCorner; out float gRandom;
void main() {
  vec4 centre = gl_in[0].gl_Position;
  vec2 extent = vec2(vSize[0] / resolution.x, vSize[0] / resolution.y) * centre.w;
  for (int i = 0; i < 4; ++i) {
    vec2 corner = vec2(float(i & 1), float(i >> 1)) * 2.0 - 1.0;
    gColor = vColor[0]; gCorner = corner; gRandom = vRandom[0];
    gl_Position = centre + vec4(corner * extent, 0.0, 0.0);
    EmitVertex();
  }
  EndPrimitive();
}
)";

// Discards corners outside the unit circle and fades the glow from 1 at the centre to 0 at the
// rim. The pulse scales colour between 0.84 and 1.0. With alphaParticles 0, the colour is
// premultiplied by the glow.
const char* const kFragment = R"(#version 330 core
in vec3 gColor; in vec2 gCorner; in float gRandom;
uniform float time; uniform float alphaParticles;
out vec4 fragColor;
void main() {
  float d = length(gCorner);
  if (d > 1.0) discard;
  float glow = smoothstep(1.0, 0.0, d);
  float pulse = 0.8 + 0.2 * sin(time * 2.0 + gRandom * 6.2831);
  vec3 c = gColor * (0.6 + 0.4 * pulse);
  fragColor = alphaParticles > 0.5 ? vec4(c, glow) : vec4(c * glow, glow);
}
)";

// Unit cloud positions are multiplied by this, so the cloud spans a radius of about 10 before each
// particle's orbit.
constexpr float kSpread = 10.0f;
constexpr float kBaseSize = 100.0f;
// A fixed seed, so every creation builds the same cloud.
constexpr unsigned kCloudSeed = 0x5eed1u;

using Matrix = std::array<float, 16>;  // column-major, as GL reads it

// Column-major product a·b, where element (row, column) sums a[row][k]·b[k][column]. multiply(X,
// Y) therefore applies Y to a vector first.
Matrix multiply(const Matrix& a, const Matrix& b) {
  Matrix out{};
  for (int column = 0; column < 4; ++column) {
    for (int row = 0; row < 4; ++row) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[column * 4 + k];
      out[column * 4 + row] = sum;
    }
  }
  return out;
}

Matrix rotationY(float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  // Column-major, so each group of four values is one column.
  return {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
}

Matrix rotationX(float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  return {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1};
}

// The offset sits in the last column, at indices 12 to 14.
Matrix translation(float x, float y, float z) {
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

// `fovY` is in radians. Maps view z from -near to -far onto depth -1..1; m[11] = -1 puts -z into w
// for the perspective divide.
Matrix perspective(float fovY, float aspect, float nearPlane, float farPlane) {
  const float f = 1.0f / std::tan(fovY / 2);
  Matrix m{};
  m[0] = f / aspect;
  m[5] = f;
  m[10] = (farPlane + nearPlane) / (nearPlane - farPlane);
  m[11] = -1;
  m[14] = 2 * farPlane * nearPlane / (nearPlane - farPlane);
  return m;
}

void setMatrix(unsigned program, const char* name, const Matrix& matrix) {
  const GLint location = glGetUniformLocation(program, name);
  if (location >= 0) glUniformMatrix4fv(location, 1, GL_FALSE, matrix.data());
}

void setTint(unsigned program, const char* name, const Rgb& color) {
  const float values[3] = {color.r, color.g, color.b};
  setUniform(program, name, values, 3);
}

}  // namespace

// Each point is a non-zero point found by rejection inside the unit ball, then scaled by the cube
// root of another draw, so every position lies within radius 1. The number of uniform01 calls per
// particle varies, and the whole sequence decides the cloud.
std::vector<ParticleVertex> particleSetUp(const std::function<float()>& uniform01) {
  std::vector<ParticleVertex> cloud;
  cloud.reserve(kParticleCount);
  while (cloud.size() < static_cast<std::size_t>(kParticleCount)) {
    float x = 0, y = 0, z = 0, lengthSquared = 0;
    do {
      x = uniform01() * 2 - 1;
      y = uniform01() * 2 - 1;
      z = uniform01() * 2 - 1;
      lengthSquared = x * x + y * y + z * z;
    } while (lengthSquared > 1 || lengthSquared == 0);
    // The cube root of a value in 0..1 also lies in 0..1, so scaling never pushes a point outside
    // the ball.
    const float radius = std::cbrt(uniform01());
    ParticleVertex vertex{};
    vertex.position = {x * radius, y * radius, z * radius};
    for (float& value : vertex.random) value = uniform01();
    // Base colour is white, so the tints alone colour the particles.
    vertex.color = {1, 1, 1};
    cloud.push_back(vertex);
  }
  return cloud;
}

bool createParticles(ParticleCloud& cloud) {
  cloud.program = compileProgram("Particles", kVertex, kFragment, kGeometry);
  if (cloud.program == 0) return false;
  // Together with particleSetUp this gives the same cloud on every creation.
  std::mt19937 engine(kCloudSeed);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  const std::vector<ParticleVertex> vertices = particleSetUp([&] { return uniform(engine); });
  glGenVertexArrays(1, &cloud.vertexArray);
  glGenBuffers(1, &cloud.vertexBuffer);
  glBindVertexArray(cloud.vertexArray);
  glBindBuffer(GL_ARRAY_BUFFER, cloud.vertexBuffer);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(ParticleVertex)),
               vertices.data(), GL_STATIC_DRAW);
  // Attribute locations 0, 1 and 2 match the layout qualifiers in kVertex; offsetof ties each one
  // to its ParticleVertex field.
  const GLsizei stride = sizeof(ParticleVertex);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<const void*>(offsetof(ParticleVertex, position)));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<const void*>(offsetof(ParticleVertex, random)));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<const void*>(offsetof(ParticleVertex, color)));
  // The vertex array is unbound first, so it keeps the attribute setup recorded above.
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return true;
}

void renderParticles(const ParticleCloud& cloud, const RenderTarget& target, float time,
                     const std::array<Rgb, 3>& colors) {
  // Clears to transparent black every frame, so each picture is drawn fresh rather than built up.
  bindTarget(target);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  const unsigned program = cloud.program;
  glUseProgram(program);
  const float aspect = static_cast<float>(target.width) / static_cast<float>(target.height);
  setMatrix(program, "modelMatrix",
            multiply(rotationX(std::sin(time * 0.2f) * 0.3f), rotationY(time * 0.1f)));
  setMatrix(program, "viewMatrix", translation(0, 0, -20));
  // 0.26π is about 0.82 rad. With the camera 20 units back, this frames a cloud of radius about
  // 10.
  setMatrix(program, "projectionMatrix", perspective(0.26f * 3.14159265f, aspect, 0.1f, 100.0f));
  setUniform(program, "time", time);
  setUniform(program, "spread", kSpread);
  setUniform(program, "baseSize", kBaseSize);
  setUniform(program, "sizeRandomness", 1.0f);
  setUniform(program, "alphaParticles", 0.0f);
  setUniform(program, "resolution", static_cast<float>(target.width),
             static_cast<float>(target.height));
  setTint(program, "tint0", colors[0]);
  setTint(program, "tint1", colors[1]);
  setTint(program, "tint2", colors[2]);
  setUniform(program, "useTint", 1.0f);
  // Additive blending: overlapping glows add up and draw order does not matter, so no depth sort
  // is needed. Blending is switched off afterwards so later passes are not affected.
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE);
  glBindVertexArray(cloud.vertexArray);
  glDrawArrays(GL_POINTS, 0, kParticleCount);
  glDisable(GL_BLEND);
}

// Zero names are skipped, and the cloud is reset to all zeros.
void releaseParticles(ParticleCloud& cloud) {
  if (cloud.program != 0) glDeleteProgram(cloud.program);
  if (cloud.vertexBuffer != 0) glDeleteBuffers(1, &cloud.vertexBuffer);
  if (cloud.vertexArray != 0) glDeleteVertexArrays(1, &cloud.vertexArray);
  cloud = ParticleCloud{};
}

}  // namespace halyx
