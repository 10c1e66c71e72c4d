// shaders_light.cpp: the backdrops of light on the dark: "Galaxy", "Light Rays", "Lightning",
// "Prism" and "Prismatic Burst".
#include "main/backdrops/shaders.h"

#include <string>

namespace halyx {
namespace {

// Five backdrops of light on a dark ground, each a GLSL fragment body with a spec function giving
// its name, uniform defaults and colours. Galaxy, Lightning and Prism call hsv2rgb, so withHsv
// puts kHsv before them. hsv2rgb takes hue, saturation and value in 0..1. For hue 0, p = (3, 1, 1)
// and clamp(p - 1) = (1, 0, 0), which is pure red at full saturation and value. Saturation 0 gives
// grey at c.z.
const char* const kHsv = R"(
vec3 hsv2rgb(vec3 c) {
  vec3 p = abs(fract(c.xxx + vec3(0.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);
  return c.z * mix(vec3(1.0), clamp(p - 1.0, 0.0, 1.0), c.y);
}
)";

// Galaxy centres p on `focal` in units of canvas height. It pushes p away from the pointer by
// repulsionStrength × 0.02 / (distance + 0.1), which is 0.4 at the pointer and 0.04 at distance
// 0.9. It then turns p by time × rotationSpeed. Star layers sit a third apart in depth and advance
// 0.025 per second by default, so one cycle takes 40 s. Each layer wraps with fract and zooms from
// 20 × density cells per unit when far to 0.5 × density when near. Depth weights the layer, so a
// wrapped layer starts dark.
const char* const kGalaxy = R"(
uniform vec2 focal; uniform vec2 rotation; uniform float starSpeed; uniform float density;
uniform float hueShift; uniform float speed; uniform float glowIntensity; uniform float saturation;
uniform float mouseRepulsion; uniform float twinkleIntensity; uniform float rotationSpeed;
uniform float repulsionStrength; uniform float mouseActiveFactor; uniform float autoCenterRepulsion;
uniform float transparent;
float hash21(vec2 p) { p = fract(p * vec2(123.34, 456.21)); p += dot(p, p + 45.32); return fract(p.x * p.y); }
float star(vec2 p, float flare) {
  float d = length(p);
  float m = 0.05 * glowIntensity / d;
  m += max(0.0, 1.0 - abs(p.x * p.y * 1000.0)) * flare * glowIntensity;
  return m * smoothstep(1.0, 0.2, d);
}
vec3 starLayer(vec2 p) {
  vec3 col = vec3(0.0);
  vec2 gv = fract(p) - 0.5;
  vec2 id = floor(p);
  for (int y = -1; y <= 1; ++y) {
    for (int x = -1; x <= 1; ++x) {
      vec2 o = vec2(float(x), float(y));
      float seed = hash21(id + o);
      float size = fract(seed * 345.32);
      float flare = smoothstep(0.9, 1.0, size) * 0.6;
      vec3 base = hsv2rgb(vec3(fract(seed * 2345.2 + hueShift / 360.0), mix(0.3, 0.9, saturation), 1.0));
      if (customColors > 0.5) base = seed < 0.34 ? color0 : seed < 0.67 ? color1 : color2;
      float twinkle = mix(1.0, 0.5 + 0.5 * sin(time * speed * 3.0 + seed * 6.2831), twinkleIntensity);
      vec2 offset = vec2(seed, fract(seed * 34.0)) - 0.5;
      col += star(gv - o - offset * 0.8, flare) * size * base * twinkle;
    }
  }
  return col;
}
void main() {
  vec2 p = (uv * resolution - focal * resolution) / resolution.y;
  vec2 m = mouse * 0.5 * vec2(resolution.x / resolution.y, 1.0);
  if (mouseRepulsion > 0.5) {
    vec2 d = p - m;
    p += normalize(d + 1e-4) * repulsionStrength * 0.02 / (length(d) + 0.1) * mouseActiveFactor;
  } else if (autoCenterRepulsion > 0.0) {
    p += normalize(p + 1e-4) * autoCenterRepulsion * 0.02 / (length(p) + 0.1);
  }
  float a = time * rotationSpeed;
  p = mat2(cos(a), -sin(a), sin(a), cos(a)) * mat2(rotation.x, -rotation.y, rotation.y, rotation.x) * p;
  vec3 col = vec3(0.0);
  for (float i = 0.0; i < 1.0; i += 1.0 / 3.0) {
    float depth = fract(i + starSpeed * speed * time * 0.05);
    float scale = mix(20.0 * density, 0.5 * density, depth);
    col += starLayer(p * scale + i * 453.2) * depth * smoothstep(1.0, 0.9, depth);
  }
  col = clamp(col, 0.0, 1.0);
  fragColor = vec4(col, transparent > 0.5 ? max(col.r, max(col.g, col.b)) : 1.0);
}
)";

const char* const kLightRays = R"(
uniform float raysSpeed; uniform float lightSpread; uniform float rayLength;
uniform float pulsating; uniform float fadeDistance; uniform vec2 rayPos; uniform vec2 rayDir;
uniform float saturation; uniform float mouseInfluence; uniform float noiseAmount;
uniform float distortion;
float hash(vec2 p) { return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453); }
float rayStrength(vec2 source, vec2 dir, vec2 coord, float seedA, float seedB) {
  vec2 toCoord = coord - source;
  float cosAngle = dot(normalize(toCoord), dir);
  float angle = cosAngle + distortion * sin(time * 2.0 + length(toCoord) * 0.01) * 0.2;
  float spread = pow(max(angle, 0.0), 1.0 / max(lightSpread, 0.001));
  float dist = length(toCoord);
  float reach = resolution.x * rayLength;
  float lengthFade = clamp((reach - dist) / reach, 0.0, 1.0);
  float fade = clamp((resolution.x * fadeDistance - dist) / (resolution.x * fadeDistance), 0.5, 1.0);
  float pulse = pulsating > 0.5 ? 0.8 + 0.2 * sin(time * raysSpeed * 3.0) : 1.0;
  float base = clamp(0.45 + 0.15 * sin(angle * seedA + time * raysSpeed) +
                     0.3 + 0.2 * cos(-angle * seedB + time * raysSpeed), 0.0, 1.0);
  return base * lengthFade * fade * spread * pulse;
}
void main() {
  vec2 coord = uv * resolution;
  vec2 source = rayPos * resolution;
  vec2 towardsPointer = normalize((mouse * 0.5 + 0.5) * resolution - source);
  vec2 dir = normalize(mix(normalize(rayDir), towardsPointer, mouseInfluence));
  float rays = rayStrength(source, dir, coord, 36.2214, 21.11349) * 0.5 +
               rayStrength(source, dir, coord, 22.3991, 18.0234) * 0.4;
  rays += noiseAmount * (hash(coord + time) - 0.5) * 0.2;
  vec3 c = color0 * rays;
  float grey = dot(c, vec3(0.299, 0.587, 0.114));
  c = clamp(mix(vec3(grey), c, saturation), 0.0, 1.0);
  fragColor = vec4(c, 1.0);
}
)";

// Lightning shifts both axes of p by 2 × fbm - 1. fbm sums six octaves of smooth value noise with
// weights from 0.5 down to 0.015625. Brightness goes as 1 / |p.x|, so the bolt follows the warped
// line x = 0, and the 0.005 floor caps that factor at 200. hash11 of floor(time × speed × 12)
// picks a new flicker level in 0..0.07, twelve times per unit of time at speed 1.
const char* const kLightning = R"(
uniform float hue; uniform float xOffset; uniform float speed; uniform float intensity;
uniform float size;
float hash11(float p) { p = fract(p * 0.1031); p *= p + 33.33; p *= p + p; return fract(p); }
float hash12(vec2 p) { vec3 p3 = fract(vec3(p.xyx) * 0.1031); p3 += dot(p3, p3.yzx + 33.33); return fract((p3.x + p3.y) * p3.z); }
float noise(vec2 p) {
  vec2 i = floor(p); vec2 f = fract(p);
  float a = hash12(i), b = hash12(i + vec2(1.0, 0.0)), c = hash12(i + vec2(0.0, 1.0)), d = hash12(i + vec2(1.0, 1.0));
  vec2 u = f * f * (3.0 - 2.0 * f);
  return mix(a, b, u.x) + (c - a) * u.y * (1.0 - u.x) + (d - b) * u.x * u.y;
}
float fbm(vec2 p) {
  float value = 0.0, amplitude = 0.5;
  for (int i = 0; i < 6; ++i) { value += amplitude * noise(p); p *= 2.0; amplitude *= 0.5; }
  return value;
}
void main() {
  vec2 p = (uv * 2.0 - 1.0) * vec2(resolution.x / resolution.y, 1.0);
  p.x += xOffset;
  p += 2.0 * fbm(p * size + 0.8 * time * speed) - 1.0;
  float dist = abs(p.x);
  vec3 base = hsv2rgb(vec3(hue / 360.0, 0.7, 0.8));
  vec3 c = base * mix(0.0, 0.07, hash11(floor(time * speed * 12.0))) / max(dist, 0.005) * intensity;
  fragColor = vec4(clamp(c, 0.0, 1.0), 1.0);
}
)";

// Prism marches a ray from (0, centerShift, -scale × 3) for up to 40 steps. Instead of moving the
// pyramid, it turns each sample by turn(): a spin about y plus a 0.35 radian tilt about x,
// wobbling by 0.3 × sin(0.7 t). pyramid() is negative inside a square pyramid of half-base
// baseHalf and the given height. Each step adds tint × glow × 0.012 / (|d| + 0.04), at most 0.3 ×
// tint × glow. Each step also advances at least 0.05, so the ray passes through the surface, and
// the march stops beyond scale × 8.
const char* const kPrism = R"(
uniform float height; uniform float baseHalf; uniform float useBaseWobble; uniform float glow;
uniform float noise; uniform vec2 offset; uniform float saturation; uniform float scale;
uniform float hueShift; uniform float colorFreq; uniform float bloom; uniform float centerShift;
uniform float invBaseHalf; uniform float invHeight; uniform float pxScale;
uniform float timeScale;
float hash(vec2 p) { return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453); }
float pyramid(vec3 p) {
  vec3 q = vec3(abs(p.x) * invBaseHalf, p.y * invHeight, abs(p.z) * invBaseHalf);
  return max(max(q.x, q.z) + q.y - 1.0, -q.y) * min(baseHalf, height) * 0.5;
}
mat3 turn(float t) {
  float wobble = useBaseWobble > 0.5 ? 0.3 * sin(t * 0.7) : 0.0;
  float cy = cos(t), sy = sin(t), cx = cos(wobble + 0.35), sx = sin(wobble + 0.35);
  return mat3(cy, 0.0, -sy, 0.0, 1.0, 0.0, sy, 0.0, cy) * mat3(1.0, 0.0, 0.0, 0.0, cx, sx, 0.0, -sx, cx);
}
void main() {
  vec2 f = (uv * resolution - 0.5 * resolution - offset * resolution) * pxScale / min(resolution.x, resolution.y);
  f -= mouse * 0.1;
  vec3 ro = vec3(0.0, centerShift, -scale * 3.0);
  vec3 rd = normalize(vec3(f, 1.5));
  mat3 r = turn(time * timeScale);
  vec3 col = vec3(0.0);
  float t = 0.0;
  for (int i = 0; i < 40; ++i) {
    vec3 p = r * (ro + rd * t);
    float d = pyramid(p + vec3(0.0, height * 0.4, 0.0));
    float hueAt = fract(hueShift + colorFreq * (p.y * 0.3 + t * 0.05));
    vec3 tint = hsv2rgb(vec3(hueAt, clamp(saturation * 0.6, 0.0, 1.0), 1.0));
    if (customColors > 0.5) tint = hueAt < 0.34 ? color0 : hueAt < 0.67 ? color1 : color2;
    col += tint * glow * 0.012 / (abs(d) + 0.04);
    t += max(abs(d) * 0.6, 0.05);
    if (t > scale * 8.0) break;
  }
  col *= bloom;
  col += noise * 0.05 * (hash(uv * resolution) - 0.5);
  fragColor = vec4(clamp(col, 0.0, 1.0), 1.0);
}
)";

// Prismatic Burst works in polar coordinates around the offset centre. With animType 0 it spins by
// t × 0.5; otherwise it stays still and pulses with sin(2t). rayCount 24 makes 24 narrow spokes
// through pow(…, 8), and 0 removes them. Brightness falls as exp(-2.5 r), giving 0.37 at r = 0.4.
// gradient goes from colour 0 to 1 to 2 and back to 0 once round the circle, shifted outward by r
// × 0.5.
const char* const kPrismaticBurst = R"(
uniform float intensity; uniform float speed; uniform float animType; uniform float colorCount;
uniform float distort; uniform vec2 offset; uniform float noiseAmount; uniform float rayCount;
float hash(vec2 p) { return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453); }
vec3 gradient(float k) {
  float f = k * colorCount;
  if (f < 1.0) return mix(color0, color1, f);
  if (f < 2.0) return mix(color1, color2, f - 1.0);
  return mix(color2, color0, f - 2.0);
}
void main() {
  vec2 p = (uv * resolution - 0.5 * resolution - offset * resolution) / resolution.y;
  p -= mouse * 0.1;
  float angle = atan(p.y, p.x);
  float r = length(p);
  float t = time * speed;
  float turned = animType < 0.5 ? angle + t * 0.5 : angle;
  float hover = animType > 0.5 ? 0.5 + 0.5 * sin(t * 2.0) : 1.0;
  float rays = rayCount > 0.0 ? pow(0.5 + 0.5 * cos(turned * rayCount), 8.0) : 1.0;
  float ripple = 0.5 + 0.5 * sin(r * 20.0 - t * 6.0 + distort * sin(angle * 3.0));
  vec3 c = gradient(fract(turned / 6.2831 + r * 0.5)) * rays * exp(-r * 2.5) * intensity * hover;
  c *= 0.6 + 0.4 * ripple;
  c += noiseAmount * 0.04 * (hash(uv * resolution + fract(t)) - 0.5);
  fragColor = vec4(clamp(c, 0.0, 1.0), 1.0);
}
)";

// Builds a new string with the helper ahead of the body, so hsv2rgb is defined before its caller.
std::string withHsv(const char* body) { return std::string(kHsv) + body; }

}  // namespace

// Rotation (1, 0) leaves the turning to rotationSpeed. Saturation 0 gives stars mix(0.3, 0.9, 0) =
// 0.3 saturation. A twinkleIntensity of 0.3 keeps each star between 0.7 and 1 of its brightness.
// Each cell reads its 3×3 neighbours, so a star offset up to 0.4 still reaches them.
BackdropSpec galaxySpec() {
  return {"Galaxy",
          withHsv(kGalaxy),
          {{"focal", {0.5f, 0.5f}, 2},
           {"rotation", {1, 0}, 2},
           {"starSpeed", {0.5f}, 1},
           {"density", {1}, 1},
           {"hueShift", {140}, 1},
           {"speed", {1}, 1},
           {"glowIntensity", {0.3f}, 1},
           {"saturation", {0}, 1},
           {"mouseRepulsion", {1}, 1},
           {"twinkleIntensity", {0.3f}, 1},
           {"rotationSpeed", {0.1f}, 1},
           {"repulsionStrength", {2}, 1},
           {"mouseActiveFactor", {1}, 1},
           {"autoCenterRepulsion", {0}, 1},
           {"transparent", {0}, 1}},
          {Rgb{0.6f, 0.75f, 1.0f}, Rgb{1.0f, 0.85f, 0.7f}, Rgb{0.8f, 0.6f, 1.0f}}};
}

BackdropSpec lightRaysSpec() {
  return {"Light Rays",
          kLightRays,
          {{"raysSpeed", {1}, 1},
           {"lightSpread", {1}, 1},
           {"rayLength", {2}, 1},
           {"pulsating", {0}, 1},
           {"fadeDistance", {1}, 1},
           {"rayPos", {0.5f, 1.1f}, 2},
           {"rayDir", {0, -1}, 2},
           {"saturation", {1}, 1},
           {"mouseInfluence", {0.1f}, 1},
           {"noiseAmount", {0}, 1},
           {"distortion", {0}, 1}},
          {Rgb{0.95f, 0.95f, 1.0f}, Rgb{0.7f, 0.8f, 1.0f}, Rgb{1.0f, 0.9f, 0.8f}}};
}

BackdropSpec lightningSpec() {
  return {"Lightning",
          withHsv(kLightning),
          {{"hue", {230}, 1},
           {"xOffset", {0}, 1},
           {"speed", {1}, 1},
           {"intensity", {1}, 1},
           {"size", {1}, 1}},
          {Rgb{0.4f, 0.5f, 1.0f}, Rgb{0.6f, 0.7f, 1.0f}, Rgb{0.9f, 0.9f, 1.0f}}};
}

// invHeight and invBaseHalf are built from the same kHeight and kBaseHalf as height and baseHalf,
// so the defaults agree; change a constant, not one entry alone. pxScale 2 makes the shorter
// canvas side span -1..1 in f.
BackdropSpec prismSpec() {
  constexpr float kHeight = 3.5f;
  constexpr float kBaseHalf = 2.75f;
  return {"Prism",
          withHsv(kPrism),
          {{"height", {kHeight}, 1},
           {"baseHalf", {kBaseHalf}, 1},
           {"useBaseWobble", {1}, 1},
           {"glow", {1}, 1},
           {"noise", {0.5f}, 1},
           {"offset", {0, 0}, 2},
           {"saturation", {1.5f}, 1},
           {"scale", {3.6f}, 1},
           {"hueShift", {0}, 1},
           {"colorFreq", {1}, 1},
           {"bloom", {1}, 1},
           {"centerShift", {0}, 1},
           {"invBaseHalf", {1 / kBaseHalf}, 1},
           {"invHeight", {1 / kHeight}, 1},
           {"pxScale", {2}, 1},
           {"timeScale", {0.5f}, 1}},
          {Rgb{1.0f, 0.4f, 0.6f}, Rgb{0.4f, 0.6f, 1.0f}, Rgb{0.4f, 1.0f, 0.7f}}};
}

BackdropSpec prismaticBurstSpec() {
  return {"Prismatic Burst",
          kPrismaticBurst,
          {{"intensity", {2}, 1},
           {"speed", {0.5f}, 1},
           {"animType", {0}, 1},
           {"colorCount", {3}, 1},
           {"distort", {0}, 1},
           {"offset", {0, 0}, 2},
           {"noiseAmount", {0.8f}, 1},
           {"rayCount", {24}, 1}},
          {Rgb{1.0f, 0.36f, 0.48f}, Rgb{0.54f, 0.36f, 1.0f}, Rgb{0.0f, 1.0f, 0.82f}}};
}

}  // namespace halyx
