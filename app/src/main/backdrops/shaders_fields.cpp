// shaders_fields.cpp: the backdrops that colour the whole canvas: "Color Bends", "Line Waves",
// "Liquid Chrome", "Pixel Snow" and "Plasma".
#include "main/backdrops/shaders.h"

#include <cmath>

namespace halyx {
namespace {

const char* const kColorBends = R"(
uniform float speed; uniform vec2 rotation; uniform float colorCount; uniform float transparent;
uniform float scale; uniform float frequency; uniform float warpStrength;
uniform float pointerInfluence; uniform float parallax; uniform float noise;
uniform float iterations; uniform float intensity; uniform float bandWidth;
float hash(vec2 p) { return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453); }
vec3 bandColor(float f) {
  if (f < 1.0) return mix(color0, color1, smoothstep(0.55, 1.0, f));
  if (f < 2.0) return mix(color1, color2, smoothstep(1.55, 2.0, f));
  return mix(color2, color0, smoothstep(2.55, 3.0, f));
}
void main() {
  vec2 aspect = vec2(resolution.x / resolution.y, 1.0);
  vec2 p = (uv * 2.0 - 1.0) * aspect;
  p = mat2(rotation.x, -rotation.y, rotation.y, rotation.x) * p / scale;
  p += mouse * aspect * parallax * 0.2;
  float t = time * speed;
  vec2 q = p;
  for (int i = 0; i < int(iterations); ++i) {
    q += warpStrength * 0.5 * vec2(sin(q.y * frequency * 2.0 + t * 3.0),
                                   cos(q.x * frequency * 2.0 - t * 2.0));
  }
  float d = length(p - mouse * aspect);
  q += pointerInfluence * 0.3 * exp(-d * d * 2.0) * vec2(sin(t * 4.0), cos(t * 4.0));
  float band = q.x * bandWidth * 0.25 + sin(q.y * frequency * 1.5 + t) * 1.5;
  vec3 c = bandColor(mod(band, colorCount));
  c *= intensity * (0.35 + 0.65 * (0.5 + 0.5 * sin(band * 3.14159)));
  c += noise * 0.2 * (hash(uv * resolution + fract(t)) - 0.5);
  c = clamp(c, 0.0, 1.0);
  fragColor = vec4(c, transparent > 0.5 ? max(c.r, max(c.g, c.b)) : 1.0);
}
)";

// Line Waves lights points where abs(fract(x) - 0.5) nears zero, that is where fract is 0.5. With
// the defaults that gives 8 inner and 4.5 outer lines per unit of p.y. The mouse ripple decays as
// exp(-4 d²). An edgeFadeWidth of 0 skips the fade rather than calling smoothstep on a zero-width
// range. The cycling colour is scaled by brightness × 4, which is 0.8 by default, before clamping.
const char* const kLineWaves = R"(
uniform float speed; uniform float innerLineCount; uniform float outerLineCount;
uniform float warpIntensity; uniform float rotation; uniform float edgeFadeWidth;
uniform float colorCycleSpeed; uniform float brightness; uniform float mouseInfluence;
uniform float enableMouseInteraction;
void main() {
  vec2 aspect = vec2(resolution.x / resolution.y, 1.0);
  vec2 p = (uv * 2.0 - 1.0) * aspect;
  p = mat2(cos(rotation), -sin(rotation), sin(rotation), cos(rotation)) * p;
  float t = time * speed;
  if (enableMouseInteraction > 0.5) {
    float d = length(p - mouse * aspect);
    p.y += mouseInfluence * 0.1 * exp(-d * d * 4.0) * sin(d * 10.0 - t * 4.0);
  }
  p.y += warpIntensity * 0.2 * sin(p.x * 2.0 + t);
  float inner = abs(fract(p.y * innerLineCount * 0.25 + sin(p.x * 3.0 + t * 2.0) * 0.5) - 0.5);
  float outer = abs(fract(p.y * outerLineCount * 0.125 + cos(p.x * 2.0 - t) * 0.8) - 0.5);
  float lines = smoothstep(0.08, 0.0, inner) + 0.7 * smoothstep(0.05, 0.0, outer);
  float cycle = t * colorCycleSpeed;
  vec3 c = mix(mix(color0, color1, 0.5 + 0.5 * sin(cycle + p.x)), color2,
               0.5 + 0.5 * sin(cycle * 0.7 + p.y * 2.0));
  float fade = edgeFadeWidth > 0.0 ? smoothstep(0.0, edgeFadeWidth, 1.0 - abs(uv.y * 2.0 - 1.0)) : 1.0;
  fragColor = vec4(clamp(c * lines * brightness * 4.0 * fade, 0.0, 1.0), 1.0);
}
)";

// Liquid Chrome bends p five times, i = 1 to 5, and each p.y step uses the p.x just moved. The
// amplitude falls as 1/i, giving 0.3, 0.15, 0.1, 0.075 and 0.06 at the default. Dividing color0 by
// |sin|, floored at 0.05, brightens it up to 20 times, so the default 0.1 grey reaches 1 wherever
// |sin| ≤ 0.1.
const char* const kLiquidChrome = R"(
uniform float amplitude; uniform float frequencyX; uniform float frequencyY;
void main() {
  vec2 p = (uv * 2.0 - 1.0) * vec2(resolution.x / resolution.y, 1.0);
  for (float i = 1.0; i < 6.0; i += 1.0) {
    p.x += amplitude / i * cos(i * frequencyX * p.y + time + mouse.x * 3.14159);
    p.y += amplitude / i * cos(i * frequencyY * p.x + time + mouse.y * 3.14159);
  }
  vec3 c = color0 / max(abs(sin(time - p.y - p.x)), 0.05);
  fragColor = vec4(clamp(c, 0.0, 1.0), 1.0);
}
)";

// Pixel Snow snaps uv to cells of resolution.x / pixelResolution pixels, never below 1, which is
// 9.6 pixels at 1920 wide. It then stacks six layers at depth 1 + i × farPlane / 6, running 1,
// 4.33 … 17.67 with farPlane 20. Deeper layers fall more slowly, and each keeps only the cells
// whose hash is at most density. Flakes are 0.4 of a cell at depth 1 and shrink with sqrt(depth),
// never below flakeSize × minFlakeSize. Variant 0 draws squares and other values draw circles.
const char* const kPixelSnow = R"(
uniform float flakeSize; uniform float minFlakeSize; uniform float pixelResolution;
uniform float speed; uniform float depthFade; uniform float farPlane; uniform float brightness;
uniform float gamma; uniform float density; uniform float variant; uniform float direction;
float hash(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }
void main() {
  float cell = max(1.0, resolution.x / pixelResolution);
  vec2 px = floor(uv * resolution / cell) * cell / resolution.y;
  vec2 fall = vec2(cos(direction), sin(direction));
  float light = 0.0;
  for (int i = 0; i < 6; ++i) {
    float depth = 1.0 + float(i) * farPlane / 6.0;
    float cells = 2.0 + depth;
    vec2 q = px * cells + vec2(float(i) * 7.31, float(i) * 3.17) + fall * time * speed * 3.0 / depth * cells * 0.25;
    vec2 id = floor(q);
    if (hash(id + float(i)) > density) continue;
    vec2 f = fract(q) - 0.5 - (vec2(hash(id * 1.3), hash(id * 2.1)) - 0.5) * 0.6;
    float size = max(flakeSize * 40.0 / sqrt(depth), flakeSize * minFlakeSize);
    float d = variant < 0.5 ? max(abs(f.x), abs(f.y)) : length(f);
    light += step(d, size) * exp(-depth / depthFade);
  }
  vec3 c = color0 * pow(clamp(light * brightness, 0.0, 1.0), gamma);
  fragColor = vec4(c, 1.0);
}
)";

// Plasma centres p in units of canvas height and divides it by scale, so 1.1 shows slightly larger
// features. Each channel reads cos(v × 1.2 + t) at phases of 0, 2 and 4 radians. When customColors
// is set, it uses color0 at 25–100 % brightness instead. Direction -1 runs time backwards. Opacity
// scales both the colour and the alpha.
const char* const kPlasma = R"(
uniform float speed; uniform float direction; uniform float scale; uniform float opacity;
uniform float mouseInteractive;
void main() {
  vec2 p = (uv * resolution - resolution * 0.5) / resolution.y / scale;
  p += mouse * 0.15 * mouseInteractive;
  float t = time * speed * direction * 0.5;
  float v = sin(p.x * 4.0 + t) + sin(p.y * 5.0 - t * 1.3) + sin((p.x + p.y) * 3.0 + t * 0.7) +
            sin(length(p * 6.0) - t * 2.0);
  vec3 c = 0.5 + 0.5 * cos(v * 1.2 + vec3(0.0, 2.0, 4.0) + t);
  if (customColors > 0.5) c = color0 * (0.25 + 0.75 * (0.5 + 0.5 * sin(v * 1.5)));
  fragColor = vec4(c * opacity, opacity);
}
)";

constexpr float kBendsAngle = 0.785398f;  // 45 degrees

}  // namespace

// Rotation arrives as cos and sin of kBendsAngle, about (0.707, 0.707), so the shader needs no
// trigonometry; its matrix maps p = (1, 0) to (0.707, -0.707). Setting transparent to 1 makes
// alpha the brightest channel.
BackdropSpec colorBendsSpec() {
  return {"Color Bends",
          kColorBends,
          {{"speed", {0.2f}, 1},
           {"rotation", {std::cos(kBendsAngle), std::sin(kBendsAngle)}, 2},
           {"colorCount", {3}, 1},
           {"transparent", {1}, 1},
           {"scale", {1}, 1},
           {"frequency", {1}, 1},
           {"warpStrength", {1}, 1},
           {"pointerInfluence", {1}, 1},
           {"parallax", {0.5f}, 1},
           {"noise", {0.15f}, 1},
           {"iterations", {1}, 1},
           {"intensity", {1.5f}, 1},
           {"bandWidth", {6}, 1}},
          {Rgb{1.0f, 0.36f, 0.48f}, Rgb{0.54f, 0.36f, 1.0f}, Rgb{0.0f, 1.0f, 0.82f}}};
}

BackdropSpec lineWavesSpec() {
  return {"Line Waves",
          kLineWaves,
          {{"speed", {0.3f}, 1},
           {"innerLineCount", {32}, 1},
           {"outerLineCount", {36}, 1},
           {"warpIntensity", {1}, 1},
           {"rotation", {-0.785398f}, 1},
           {"edgeFadeWidth", {0}, 1},
           {"colorCycleSpeed", {1}, 1},
           {"brightness", {0.2f}, 1},
           {"mouseInfluence", {2}, 1},
           {"enableMouseInteraction", {1}, 1}},
          {Rgb{0.35f, 0.55f, 1.0f}, Rgb{0.75f, 0.35f, 1.0f}, Rgb{0.2f, 0.95f, 0.85f}}};
}

BackdropSpec liquidChromeSpec() {
  return {"Liquid Chrome",
          kLiquidChrome,
          {{"amplitude", {0.3f}, 1}, {"frequencyX", {3}, 1}, {"frequencyY", {3}, 1}},
          {Rgb{0.1f, 0.1f, 0.1f}, Rgb{0.3f, 0.3f, 0.35f}, Rgb{0.6f, 0.6f, 0.65f}}};
}

BackdropSpec pixelSnowSpec() {
  return {"Pixel Snow",
          kPixelSnow,
          {{"flakeSize", {0.01f}, 1},
           {"minFlakeSize", {1.25f}, 1},
           {"pixelResolution", {200}, 1},
           {"speed", {1.25f}, 1},
           {"depthFade", {8}, 1},
           {"farPlane", {20}, 1},
           {"brightness", {1}, 1},
           {"gamma", {0.4545f}, 1},
           {"density", {0.3f}, 1},
           {"variant", {0}, 1},
           {"direction", {4.36f}, 1}},
          {Rgb{1, 1, 1}, Rgb{0.8f, 0.88f, 1}, Rgb{0.6f, 0.7f, 0.9f}}};
}

BackdropSpec plasmaSpec() {
  return {"Plasma",
          kPlasma,
          {{"speed", {0.6f}, 1},
           {"direction", {1}, 1},
           {"scale", {1.1f}, 1},
           {"opacity", {1}, 1},
           {"mouseInteractive", {1}, 1}},
          {Rgb{1.0f, 0.5f, 0.8f}, Rgb{0.5f, 0.6f, 1.0f}, Rgb{0.3f, 1.0f, 0.8f}}};
}

}  // namespace halyx
