// The twelve backdrops drawn by the real OpenGL 3.3 renderer on the virtual X server: each
// compiles and draws a picture (kept as a PNG under the build folder), moves with motion on and
// holds still with it off; a window too small draws nothing, and a backdrop that fails to
// compile leaves the solid colour without stopping anything.
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "appearance/appearance.h"
#include "appearance/backdrop.h"
#include "main/backdrops/backdrop.h"
#include "main/backdrops/backdrop_renderer.h"
#include "main/backdrops/software_renderer.h"

// The GL driver's memory kept until exit, as for halyxdm itself (ui_smoke/lsan.supp): the leak
// check judges only the program's own allocations.
extern "C" const char* __lsan_default_suppressions() {
  // One "leak:" pattern per line, each matched against the modules in a leak's stack. The
  // program's own code is not listed, so its leaks still fail.
  return "leak:libGLX_mesa.so\nleak:swrast_dri.so\nleak:libgallium\nleak:libLLVM\nleak:libglfw.so\n";
}

namespace halyx {
namespace {

// The canvas size for most tests here. The software-renderer tests pass 1280x800 instead.
constexpr int kWidth = 96;
constexpr int kHeight = 64;

// A hidden window whose OpenGL 3.3 core context stays current for the whole suite.
class BackdropsOnScreen : public ::testing::Test {
 protected:
  // Runs once before every test in the suite. If an ASSERT fails here, window_ stays null and
  // SetUp skips each test.
  static void SetUpTestSuite() {
    ASSERT_EQ(glfwInit(), GLFW_TRUE) << "no X display";
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    // The window itself is never shown; the tests only read pictures back with readPixels.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    window_ = glfwCreateWindow(64, 64, "backdrops", nullptr, nullptr);
    ASSERT_NE(window_, nullptr) << "no OpenGL 3.3 core context";
    // The context stays current for the whole suite; no test switches it.
    glfwMakeContextCurrent(window_);
  }
  // GLFW stays initialised: ending it unloads Mesa's driver, whose own allocations the leak check
  // would then report as unreachable memory of an unknown module.
  static void TearDownTestSuite() {
    // Only the window is destroyed, and glfwTerminate is never called, for the reason given above.
    if (window_ != nullptr) glfwDestroyWindow(window_);
    window_ = nullptr;
  }
  void SetUp() override {
    // Without a context each test is skipped, not failed, before any GL call.
    if (window_ == nullptr) GTEST_SKIP() << "no GL context";
  }

  static GLFWwindow* window_;
};
GLFWwindow* BackdropsOnScreen::window_ = nullptr;

// Packs each pixel's red, green and blue into one 24-bit key, ignores alpha, and counts the
// distinct keys. Example: bytes 10,20,30,255 give 0x1E140A.
std::set<std::uint32_t> colours(const std::vector<std::uint8_t>& rgba) {
  std::set<std::uint32_t> seen;
  // i + 3 < size stops before a partial pixel at the end of the buffer.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    seen.insert(static_cast<std::uint32_t>(rgba[i]) | static_cast<std::uint32_t>(rgba[i + 1]) << 8 |
                static_cast<std::uint32_t>(rgba[i + 2]) << 16);
  }
  return seen;
}

// Saves the picture (stored bottom row first) as a PNG under the build folder.
void keepPicture(const std::string& name, const RenderTarget& target,
                 const std::vector<std::uint8_t>& rgba) {
  // The folder comes from a build macro and is created if it is missing.
  const std::filesystem::path folder = HALYX_BACKDROP_PICTURES_DIR;
  std::filesystem::create_directories(folder);
  // The flip is a global stb setting for later writes, so rows stored bottom first come out top
  // first in the PNG.
  stbi_flip_vertically_on_write(1);
  // Four bytes for each RGBA pixel, rows packed with no padding: 96 wide gives 384.
  const int stride = target.width * 4;
  EXPECT_NE(stbi_write_png((folder / (name + ".png")).c_str(), target.width, target.height, 4,
                           rgba.data(), stride),
            0)
      << name;
}

// The default look for the motion flag, with only the backdrop index changed.
AppearanceSettings lookWith(int backdrop, bool motion) {
  AppearanceSettings look = defaultAppearance(motion);
  look.backdrop = backdrop;
  return look;
}

std::vector<std::uint8_t> pictureOf(const BackdropRenderer& renderer) {
  // Empty when nothing has been drawn yet, so two undrawn renderers compare equal.
  if (!renderer.current) return {};
  return readPixels(renderer.current->target);
}

TEST_F(BackdropsOnScreen, EachOfTheTwelveDrawsAPictureThatMovesWithMotionAndHoldsWithout) {
  for (int index = 0; index < kBackdropCount; ++index) {
    const std::string name(backdropNames[static_cast<std::size_t>(index)]);
    BackdropState backdrop = makeBackdrop(index, backdropSpec(index));
    BackdropInputs inputs;
    inputs.width = kWidth;
    inputs.height = kHeight;
    inputs.colors = backdrop.spec.colors;
    // A non-zero step draws a moving frame. Below, step 0 must give the same picture again and
    // step 0.5 must change it.
    inputs.step = 1.3f;
    const RenderTarget* target = render(backdrop, inputs);
    ASSERT_NE(target, nullptr) << name << " did not draw";
    EXPECT_EQ(target->width, kWidth);
    const std::vector<std::uint8_t> first = readPixels(*target);
    keepPicture(name, *target, first);
    // More than 8 distinct colours rules out a blank or solid fill.
    EXPECT_GT(colours(first).size(), 8u) << name << " drew (almost) a single colour";

    inputs.step = 0;
    EXPECT_EQ(readPixels(*render(backdrop, inputs)), first) << name << " moved with motion off";
    inputs.step = 0.5f;
    EXPECT_NE(readPixels(*render(backdrop, inputs)), first) << name << " held still with motion on";
    // Each backdrop's GL objects are freed before the next one is made.
    releaseBackdrop(backdrop);
  }
}

TEST_F(BackdropsOnScreen, TheRendererAdvancesWithMotionAndDrawsOnceWithoutIt) {
  for (const bool motion : {true, false}) {
    BackdropRenderer renderer;
    const AppearanceSettings look = lookWith(1, motion);
    // A time step of 0.25 at the suite's canvas size. Whether the picture moves comes from the
    // look's motion flag.
    const BackdropFrame frame{0.25f, kWidth, kHeight, {}};
    ASSERT_NE(renderBackdrop(renderer, frame, look).texture, nullptr);
    const std::vector<std::uint8_t> first = pictureOf(renderer);
    const std::uint64_t version = renderer.version;
    renderBackdrop(renderer, frame, look);
    renderBackdrop(renderer, frame, look);
    if (motion) {
      // With motion, each call draws again, and version rises by exactly one per call.
      EXPECT_EQ(renderer.version, version + 2) << "every frame is a new picture";
      EXPECT_NE(pictureOf(renderer), first);
    } else {
      // Without motion the two extra calls draw nothing, and version and picture both stay the
      // same.
      EXPECT_EQ(renderer.version, version) << "a still backdrop is not drawn again";
      EXPECT_EQ(pictureOf(renderer), first);
    }
    releaseBackdrops(renderer);
  }
}

TEST_F(BackdropsOnScreen, AStillBackdropIsDrawnAgainOnceWhenItsColoursOrSizeChange) {
  BackdropRenderer renderer;
  AppearanceSettings look = lookWith(0, false);
  renderBackdrop(renderer, {0.1f, kWidth, kHeight, {}}, look);
  const std::vector<std::uint8_t> own = pictureOf(renderer);
  const std::uint64_t version = renderer.version;
  // Custom colours count as a change, so a still backdrop is drawn exactly once more.
  look.shaderCustom = true;
  look.shaderColors = {Rgb{1, 1, 0}, Rgb{0, 1, 0}, Rgb{0, 0, 1}};
  renderBackdrop(renderer, {0.1f, kWidth, kHeight, {}}, look);
  EXPECT_EQ(renderer.version, version + 1);
  EXPECT_NE(pictureOf(renderer), own) << "custom colours show on the next frame";
  // The same look again brings no redraw.
  renderBackdrop(renderer, {0.1f, kWidth, kHeight, {}}, look);
  EXPECT_EQ(renderer.version, version + 1);
  // A width 8 pixels larger brings one more redraw, and the target takes the new width.
  renderBackdrop(renderer, {0.1f, kWidth + 8, kHeight, {}}, look);
  EXPECT_EQ(renderer.version, version + 2);
  EXPECT_EQ(renderer.current->target.width, kWidth + 8);
  releaseBackdrops(renderer);
}

TEST_F(BackdropsOnScreen, IndexTwelveDrawsGalaxy) {
  BackdropRenderer twelve;
  BackdropRenderer galaxy;
  const BackdropFrame frame{0.4f, kWidth, kHeight, {}};
  // Index 12 is one past the last backdrop. It is expected to end up as index 1, pixel for pixel
  // the same as a renderer given 1 directly.
  renderBackdrop(twelve, frame, lookWith(12, true));
  renderBackdrop(galaxy, frame, lookWith(1, true));
  ASSERT_TRUE(twelve.current.has_value());
  EXPECT_EQ(twelve.current->index, 1);
  EXPECT_EQ(pictureOf(twelve), pictureOf(galaxy));
  releaseBackdrops(twelve);
  releaseBackdrops(galaxy);
}

TEST_F(BackdropsOnScreen, AWindowBelowTwoByTwoDrawsNoBackdrop) {
  BackdropRenderer renderer;
  // Each size has a side below 2, 0x0 included. None may throw or return a texture.
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1, 1}, {1, 600}, {800, 1}, {0, 0}}) {
    EXPECT_NO_THROW({
      const BackdropTexture texture =
          renderBackdrop(renderer, {0.1f, width, height, {}}, lookWith(1, true));
      EXPECT_EQ(texture.texture, nullptr) << width << "x" << height;
    });
  }
  // Nothing is created for these sizes, and no GL error is left behind.
  EXPECT_FALSE(renderer.current.has_value()) << "nothing was created";
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(BackdropsOnScreen, ABackdropThatFailsToCompileLogsItAndDrawsNothing) {
  BackdropSpec broken = backdropSpec(0);
  // The shader uses a name it never declares, so compiling it fails.
  broken.fragment = "void main() { fragColor = vec4(undeclared, 1.0); }\n";
  BackdropState backdrop = makeBackdrop(0, broken);
  BackdropInputs inputs;
  inputs.width = kWidth;
  inputs.height = kHeight;
  inputs.step = 0.1f;
  ::testing::internal::CaptureStderr();
  const RenderTarget* first = render(backdrop, inputs);
  const RenderTarget* second = render(backdrop, inputs);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_TRUE(backdrop.failed);
  // The log must name the backdrop and carry the compiler's message about the undeclared name.
  EXPECT_NE(log.find("Color Bends"), std::string::npos) << log;
  EXPECT_NE(log.find("undeclared"), std::string::npos) << log;
  // find and rfind agree only when "did not compile" appears at most once. failed is kept, so the
  // second render does not compile again.
  EXPECT_EQ(log.find("did not compile"), log.rfind("did not compile")) << "compiled only once";
  // The next backdrop still works.
  BackdropRenderer renderer;
  // A fresh renderer with stock backdrop 0 still produces a texture after the failure.
  EXPECT_NE(renderBackdrop(renderer, {0.1f, kWidth, kHeight, {}}, lookWith(0, true)).texture, nullptr);
  releaseBackdrops(renderer);
}

TEST_F(BackdropsOnScreen, ASoftwareRendererDrawsASmallerCanvasAtMostTwentyTimesASecond) {
  BackdropRenderer renderer;
  renderer.software = true;
  const AppearanceSettings look = lookWith(1, true);
  const BackdropFrame frame{1.0f / 60, 1280, 800, {}};
  renderBackdrop(renderer, frame, look);
  ASSERT_TRUE(renderer.current.has_value());
  // In software mode the canvas is narrower than the 1280-pixel window.
  EXPECT_LT(renderer.current->target.width, 1280);
  const std::uint64_t version = renderer.version;
  for (int i = 0; i < 60; ++i) renderBackdrop(renderer, frame, look);
  // One second of frames at 60 Hz.
  const auto most = static_cast<std::uint64_t>(std::lround(1.0f / kSoftwareFrameSeconds));
  EXPECT_LE(most, 30u);
  EXPECT_LE(renderer.version - version, most);
  EXPECT_GE(renderer.version - version, most * 5 / 6);
  releaseBackdrops(renderer);
}

TEST_F(BackdropsOnScreen, ASoftwareRendererSlowsItsPicturesWhenPresentingThemCostsMore) {
  BackdropRenderer renderer;
  renderer.software = true;
  const AppearanceSettings look = lookWith(1, true);
  const BackdropFrame frame{1.0f / 60, 1280, 800, {}};
  renderBackdrop(renderer, frame, look);
  // 60 frames of 1/60 s make one second. At 0.3 s per picture that allows 2 to 4 pictures, as
  // checked below.
  notePresentCost(renderer, 0.054);  // 54 ms of CPU a present: one picture every 0.3 s
  EXPECT_NEAR(renderer.frameSeconds, 0.3f, 1e-3);
  const std::uint64_t version = renderer.version;
  for (int i = 0; i < 60; ++i) renderBackdrop(renderer, frame, look);
  EXPECT_LE(renderer.version - version, 4u);
  EXPECT_GE(renderer.version - version, 2u);

  // One cheap present slows the pace less, but does not restore it at once. After twenty more,
  // frameSeconds is back exactly at the base value.
  notePresentCost(renderer, 0.0);  // presents got cheap: the pace recovers over a few of them
  EXPECT_GT(renderer.frameSeconds, kSoftwareFrameSeconds);
  for (int i = 0; i < 20; ++i) notePresentCost(renderer, 0.0);
  EXPECT_FLOAT_EQ(renderer.frameSeconds, kSoftwareFrameSeconds);
  releaseBackdrops(renderer);
}

}  // namespace
}  // namespace halyx
