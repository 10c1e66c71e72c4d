// The backdrop rules: which backdrop a setting means, how fast and how far it moves, where the
// pointer goes, how a software rasteriser is recognised and spared, the particle cloud's set-up,
// and how the frame hands its backdrop to the window's renderer.
#include "appearance/backdrop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "main/backdrops/particles.h"
#include "main/backdrops/software_renderer.h"
#include "support/ui_window.h"

namespace halyx {
namespace {

TEST(BackdropRules, AnIndexOutsideTheTableMeansGalaxy) {
  struct Case { int setting; int index; };
  // Settings 0 to 11 map to themselves. Anything else, negative or past the table, maps to 1,
  // which is Galaxy.
  const std::vector<Case> cases = {{0, 0}, {1, 1}, {6, 6}, {11, 11}, {12, 1}, {-1, 1}, {99, 1}};
  for (const auto& [setting, index] : cases) {
    EXPECT_EQ(backdropIndex(setting), index) << setting;
  }
  EXPECT_EQ(backdropNames[static_cast<std::size_t>(backdropIndex(12))], "Galaxy");
  EXPECT_EQ(backdropNames[6], "Liquid Ether");
  EXPECT_EQ(backdropNames[7], "Particles");
}

TEST(BackdropRules, TheTimeStepIsTheClampedSpeedTimesDtWithMotionAndZeroWithout) {
  struct Case { float dt; float speed; bool motion; float step; };
  // Speed is clamped to 0.25..2.5 before it multiplies dt. A 0.1 s frame gives 0.025 at speed 0.1
  // and 0.25 at speed 9. Motion off, zero dt or negative dt all give 0.
  const std::vector<Case> cases = {
      {0.1f, 1.0f, true, 0.1f},    {0.1f, 2.5f, true, 0.25f},  {0.1f, 9.0f, true, 0.25f},
      {0.1f, 0.1f, true, 0.025f},  {0.1f, 1.0f, false, 0.0f},  {0.1f, 2.5f, false, 0.0f},
      {0.0f, 1.0f, true, 0.0f},    {-0.5f, 1.0f, true, 0.0f}};
  for (const auto& [dt, speed, motion, step] : cases) {
    EXPECT_FLOAT_EQ(backdropTimeStep(dt, speed, motion), step)
        << "dt " << dt << " speed " << speed << " motion " << motion;
  }
}

TEST(BackdropRules, ThePointerMapsToMinusOneToOneWithYUpAndToTheCentreOutside) {
  const ImVec2 size(800, 400);
  struct Case { const char* name; bool inside; ImVec2 cursor; float x; float y; };
  // x runs from -1 at the left to 1 at the right, and y from 1 at the top downwards, so (600, 300)
  // on 800x400 gives (0.5, -0.5). A cursor outside the window or beyond the canvas aims at the
  // centre.
  const std::vector<Case> cases = {
      {"top left", true, {0, 0}, -1, 1},      {"centre", true, {400, 200}, 0, 0},
      {"bottom right", true, {600, 300}, 0.5f, -0.5f},
      {"left the window", false, {400, 100}, 0, 0},
      {"beyond the canvas", true, {900, 100}, 0, 0}};
  for (const auto& [name, inside, cursor, x, y] : cases) {
    const PointerPos target = pointerTarget(inside, cursor, size);
    EXPECT_FLOAT_EQ(target.x, x) << name;
    EXPECT_FLOAT_EQ(target.y, y) << name;
  }
}

TEST(BackdropRules, TheSmoothedPointerFollowsByEightTimesTheStepAndStopsAtZero) {
  const PointerPos target{1, -1};
  // The pointer covers 8 times the step of the remaining way. A step of 1/32 covers a quarter of
  // the way from (0, 0) towards (1, -1).
  const PointerPos quarter = smoothPointer({}, target, 1.0f / 32);
  EXPECT_FLOAT_EQ(quarter.x, 0.25f);
  EXPECT_FLOAT_EQ(quarter.y, -0.25f);
  // A zero step leaves the pointer where it was.
  const PointerPos still = smoothPointer({0.3f, 0.2f}, target, 0);
  EXPECT_FLOAT_EQ(still.x, 0.3f);
  EXPECT_FLOAT_EQ(still.y, 0.2f);
  // 8 x 0.5 = 4 is capped at the whole way, so the pointer lands on the target and does not
  // overshoot.
  const PointerPos caught = smoothPointer({0.3f, 0.2f}, target, 0.5f);
  EXPECT_FLOAT_EQ(caught.x, 1);
  EXPECT_FLOAT_EQ(caught.y, -1);
}

TEST(SoftwareRenderer, IsRecognisedFromTheRendererName) {
  struct Case { std::string renderer; bool software; };
  // Matching ignores case. LLVM inside a hardware driver's name does not count as software.
  const std::vector<Case> cases = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Mesa DRI swrast", true},
      {"Software Rasterizer", true},
      {"LLVMPIPE", true},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"NVIDIA GeForce GTX 1060/PCIe/SSE2", false},
      {"", false}};
  for (const auto& [renderer, software] : cases) {
    EXPECT_EQ(isSoftwareRenderer(renderer), software) << renderer;
  }
}

TEST(SoftwareRenderer, WaitsLongEnoughBetweenPicturesToKeepPresentsWithinTheirShareOfACore) {
  struct Case {
    double presentCpuSeconds;
    float wait;
  };
  // Between the floor and the cap, the wait grows with the measured present time: 0.018 s gives
  // 0.1 s and 0.036 s gives 0.2 s, which is 18% of a core. Negative, zero and cheap presents use
  // kSoftwareFrameSeconds.
  const Case cases[] = {
      {-1.0, kSoftwareFrameSeconds},   // nothing measured yet
      {0.0, kSoftwareFrameSeconds},
      {0.005, kSoftwareFrameSeconds},  // a cheap present: the fastest pace
      {0.018, 0.1f},
      {0.036, 0.2f},
      {1.0, kSoftwareSlowestFrameSeconds},  // a very slow machine still moves twice a second
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(softwareFrameSeconds(c.presentCpuSeconds), c.wait, 1e-4) << c.presentCpuSeconds;
    const float wait = softwareFrameSeconds(c.presentCpuSeconds);
    // Capped waits are skipped, because at the slowest pace a present may take more than its
    // share.
    if (wait < kSoftwareSlowestFrameSeconds) {
      EXPECT_LE(std::max(c.presentCpuSeconds, 0.0) / wait, kSoftwareCpuShare + 1e-6) << "within the share";
    }
  }
}

TEST(SoftwareRenderer, DrawsAReducedCanvasOfTheSameShape) {
  const CanvasSize gpu = backdropCanvas(1920, 1080, false);
  EXPECT_EQ(gpu.width, 1920);
  EXPECT_EQ(gpu.height, 1080);
  // Only the software path shrinks the canvas, and a window already under kSoftwareCanvasPixels
  // keeps its size.
  const CanvasSize small = backdropCanvas(160, 100, true);
  EXPECT_EQ(small.width, 160) << "a window already within the budget keeps its size";
  EXPECT_EQ(small.height, 100);
  // Large windows shrink to at most kSoftwareCanvasPixels, with at least 2 pixels on each side.
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1280, 800}, {1920, 1080}, {3840, 2160}, {5000, 3}}) {
    const CanvasSize reduced = backdropCanvas(width, height, true);
    EXPECT_LE(reduced.width * reduced.height, kSoftwareCanvasPixels) << width << "x" << height;
    EXPECT_GE(reduced.width, 2);
    EXPECT_GE(reduced.height, 2);
    // A strip like 5000x3 is checked only for its size and minimums, not for its shape.
    if (height >= 100) {
      EXPECT_NEAR(static_cast<double>(reduced.width) / reduced.height,
                  static_cast<double>(width) / height, 0.02)
          << width << "x" << height;
    }
  }
}

// A random source that replays `values` in a loop.
struct Replay {
  std::vector<float> values;
  std::size_t next = 0;
  // Cycles through the values forever. next counts every draw, wrapped ones included, so a test
  // can check how many were taken.
  float operator()() { return values[next++ % values.size()]; }
};

TEST(ParticleSetUp, RejectsPointsOutsideTheBallOrAtItsCentreAndScalesByTheCubeRoot) {
  // Per particle: a zero point (rejected), a corner outside the ball (rejected), the point
  // (0.5, 0, 0), the radius draw 0.125 (cube root 0.5), then four random values.
  Replay random{{0.5f, 0.5f, 0.5f, 1.0f, 1.0f, 0.5f, 0.75f, 0.5f, 0.5f, 0.125f, 0.1f, 0.2f, 0.3f, 0.4f}};
  // std::ref makes particleSetUp advance this Replay rather than a copy, so next can be read
  // afterwards.
  const std::vector<ParticleVertex> cloud = particleSetUp(std::ref(random));
  ASSERT_EQ(cloud.size(), 200u);
  for (const ParticleVertex& particle : cloud) {
    EXPECT_FLOAT_EQ(particle.position[0], 0.25f);
    EXPECT_FLOAT_EQ(particle.position[1], 0.0f);
    EXPECT_FLOAT_EQ(particle.position[2], 0.0f);
    EXPECT_EQ(particle.random, (std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(particle.color, (std::array<float, 3>{1, 1, 1}));
  }
  // Each particle takes exactly 14 draws, the two rejected points included, so 200 particles use
  // 2800.
  EXPECT_EQ(random.next, 200u * random.values.size()) << "every rejected draw was used";
}

TEST(ParticleSetUp, EveryPointLiesInsideTheUnitBall) {
  std::uint32_t state = 12345;
  // A fixed-seed linear congruential generator. Its top 24 bits divided by 2^24 give values in [0,
  // 1).
  const auto uniform = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
  };
  const std::vector<ParticleVertex> cloud = particleSetUp(uniform);
  ASSERT_EQ(cloud.size(), 200u);
  for (const ParticleVertex& particle : cloud) {
    const auto& p = particle.position;
    const float lengthSquared = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
    EXPECT_GT(lengthSquared, 0.0f);
    EXPECT_LE(lengthSquared, 1.0f);
    for (float value : particle.random) {
      EXPECT_GE(value, 0.0f);
      EXPECT_LT(value, 1.0f);
    }
  }
}

// Installs a painter that records what the frame asked for and answers with `answer`.
struct RecordingPainter {
  // The lambda captures this, so the painter must stay in place while it is installed. The
  // destructor uninstalls it so later frames do not call into a destroyed object.
  explicit RecordingPainter(BackdropTexture answer) {
    setBackdropPainter([this, answer](const BackdropFrame& frame, const AppearanceSettings& look) {
      frames.push_back(frame);
      backdrops.push_back(look.backdrop);
      return answer;
    });
  }
  ~RecordingPainter() { setBackdropPainter({}); }
  std::vector<BackdropFrame> frames;
  std::vector<int> backdrops;
};

// A made-up non-null id, so drewTexture can pick the backdrop's image out of the draw commands.
const ImTextureID kBackdropTexture = reinterpret_cast<ImTextureID>(std::uintptr_t{0x5ead});

TEST(BackdropFrame, TheShaderBackgroundPaintsTheRenderersTextureFollowingTheCursor) {
  test::UiWindow w(800, 600);
  // The UVs run from (0, 1) to (1, 0), which gives a vertically flipped image.
  RecordingPainter painter({kBackdropTexture, ImVec2(0, 1), ImVec2(1, 0)});
  // Background 0 selects the shader backdrop, and the painter should receive backdrop 5.
  appearance().background = 0;
  appearance().backdrop = 5;
  w.ui.moveMouse(ImVec2(200, 150));
  w.ui.frames(2);
  EXPECT_TRUE(w.ui.drewTexture(kBackdropTexture));
  ASSERT_FALSE(painter.frames.empty());
  const BackdropFrame& last = painter.frames.back();
  EXPECT_EQ(last.width, 800);
  EXPECT_EQ(last.height, 600);
  EXPECT_GT(last.dt, 0.0f);
  // (200, 150) on 800x600 gives 200/800 x 2 - 1 = -0.5 and 1 - 150/600 x 2 = 0.5.
  EXPECT_FLOAT_EQ(last.pointer.x, -0.5f);
  EXPECT_FLOAT_EQ(last.pointer.y, 0.5f);
  EXPECT_EQ(painter.backdrops.back(), 5);
}

TEST(BackdropFrame, OtherBackgroundsAndABackdropThatCannotDrawPaintNoBackdrop) {
  test::UiWindow w(800, 600);
  {
    RecordingPainter painter({kBackdropTexture, ImVec2(0, 1), ImVec2(1, 0)});
    appearance().background = 1;
    w.ui.frames(2);
    EXPECT_TRUE(painter.frames.empty()) << "a solid background renders no backdrop";
    EXPECT_FALSE(w.ui.drewTexture(kBackdropTexture));
  }
  // An empty BackdropTexture means the painter ran but had nothing to show, so no backdrop is
  // drawn.
  RecordingPainter failing(BackdropTexture{});
  appearance().background = 0;
  w.ui.frames(2);
  EXPECT_FALSE(failing.frames.empty());
  EXPECT_FALSE(w.ui.drewTexture(kBackdropTexture));
}

}  // namespace
}  // namespace halyx
