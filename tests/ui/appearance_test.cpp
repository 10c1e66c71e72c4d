// The appearance file: reading with its clamps, writing, themes and accent presets.
#include "appearance/appearance.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace halyx {
namespace {

// Reads the text on top of defaultAppearance(true), so any key the text leaves out keeps that
// default.
AppearanceSettings parse(const std::string& text) {
  return parseAppearance(text, defaultAppearance(true));
}

TEST(AppearanceFile, ClampsNumbersIntoTheirRanges) {
  struct Case {
    std::string text;
    std::function<bool(const AppearanceSettings&)> holds;
    const char* what;
  };
  // Each case pins one bound: backdrop to 0..11, bg to 0..2, islandA at least 0.35, shaderSpeed at
  // most 2.5, glow at least 0.25. Text that is no finite number (abc, nan, inf) reads as 0 and is
  // then clamped, so glow=abc lands on 0.25 and accentR=inf on 0. accentG=2 clamps to 1, chrome
  // sets the theme capped at 5, and a number too large for an int still saturates to 11.
  const std::vector<Case> cases = {
      {"backdrop=25", [](const auto& s) { return s.backdrop == 11; }, "backdrop 25 -> 11"},
      {"backdrop=-3", [](const auto& s) { return s.backdrop == 0; }, "backdrop -3 -> 0"},
      {"bg=7", [](const auto& s) { return s.background == 2; }, "bg 7 -> 2"},
      {"islandA=0.1", [](const auto& s) { return s.islandAlpha == 0.35f; }, "islandA -> 0.35"},
      {"shaderSpeed=9", [](const auto& s) { return s.shaderSpeed == 2.5f; }, "speed -> 2.5"},
      {"glow=0", [](const auto& s) { return s.glow == 0.25f; }, "glow -> 0.25"},
      {"glow=abc", [](const auto& s) { return s.glow == 0.25f; }, "malformed reads as 0"},
      {"solidR=nan", [](const auto& s) { return s.solid.r == 0.0f; }, "nan reads as 0"},
      {"accentR=inf\naccentG=2\naccentB=-1",
       [](const auto& s) { return s.accent.r == 0 && s.accent.g == 1 && s.accent.b == 0; },
       "accent components clamp"},
      {"chrome=9", [](const auto& s) { return s.theme == 5; }, "theme clamps to 5"},
      {"backdrop=99999999999999999999", [](const auto& s) { return s.backdrop == 11; },
       "overflow saturates"},
      {"s1g=0.5\ns2b=3\ns3r=0.1",
       [](const auto& s) { return s.shaderColors[1].g == 0.5f && s.shaderColors[2].b == 1.0f; },
       "shader colour keys"},
  };
  // A failing case does not stop the rest, and its message names it.
  for (const Case& c : cases) EXPECT_TRUE(c.holds(parse(c.text))) << c.what;
}

TEST(AppearanceFile, TakesOnlyAPermutationAsIslandOrder) {
  struct Case {
    std::string value;
    std::array<int, 3> order;
  };
  // Anything but a permutation of 0, 1 and 2 leaves the order at 0,1,2: a repeat, a 3, a short
  // list, a negative or letters.
  const std::vector<Case> cases = {
      {"2,0,1", {2, 0, 1}}, {"1,1,0", {0, 1, 2}}, {"0,1,3", {0, 1, 2}},
      {"2,1", {0, 1, 2}},   {"-1,0,1", {0, 1, 2}}, {"x,y,z", {0, 1, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse("islands=" + c.value).islandOrder, c.order) << c.value;
  }
}

// motion is off only for exactly "0" and compact on only for exactly "1", so "00" stays on and
// "11" stays off.
TEST(AppearanceFile, ReadsFlagsByTheirOneCharacterRules) {
  EXPECT_FALSE(parse("motion=0").motion);
  EXPECT_TRUE(parse("motion=x").motion);
  EXPECT_TRUE(parse("motion=00").motion);
  EXPECT_TRUE(parse("compact=1").compact);
  EXPECT_FALSE(parse("compact=11").compact);
  EXPECT_FALSE(parse("compact=y").compact);
  EXPECT_TRUE(parse("shaderCustom=-4").shaderCustom);
  EXPECT_FALSE(parse("shaderCustom=no").shaderCustom);
  // Later lines override earlier ones. A line without '=' or with an unknown key is skipped and
  // does not reset what came before.
  EXPECT_FALSE(parse("motion=1\nnot a line\nmotion=0\nunknown=5").motion);
}

TEST(AppearanceFile, AccentFollowsThePresetUnlessTheFileHasACustomAccent) {
  // A preset in range wins, so the accentG and accentB lines are ignored and the colour comes from
  // accentPresets[2].
  const AppearanceSettings preset = parse("accent=2\naccentG=0.1\naccentB=0.1");
  EXPECT_EQ(preset.accentPreset, 2);
  EXPECT_EQ(preset.accent.r, accentPresets[2].r);
  EXPECT_EQ(preset.accent.g, accentPresets[2].g);
  // -1 with no colour lines falls back to preset 0 and its colour.
  const AppearanceSettings outside = parse("accent=-1");
  EXPECT_EQ(outside.accentPreset, 0);
  EXPECT_EQ(outside.accent.b, accentPresets[0].b);
  // -1 followed by colour lines keeps the custom colour, and the preset stays -1.
  const AppearanceSettings custom = parse("accent=-1\naccentR=0.5\naccentG=0.25\naccentB=1");
  EXPECT_EQ(custom.accentPreset, -1);
  EXPECT_EQ(custom.accent.r, 0.5f);
  EXPECT_EQ(custom.accent.g, 0.25f);
}

TEST(AppearanceFile, PictureIsCutAndALineBreakKeepsItOutOfTheFile) {
  // A 600-character path is cut to kPictureMax.
  EXPECT_EQ(parse("picture=" + std::string(600, 'p')).picture.size(), kPictureMax);
  AppearanceSettings settings = defaultAppearance(true);
  settings.picture = "/home/u/cat.png";
  EXPECT_NE(formatAppearance(settings).find("picture=/home/u/cat.png\n"), std::string::npos);
  // A line break would smuggle a second key into the file. The picture line is left out entirely,
  // so reading back gives an empty picture and the written backdrop 1, not the injected 3.
  settings.picture = "/home/u/a\nbackdrop=3";
  const std::string written = formatAppearance(settings);
  EXPECT_EQ(written.find("picture="), std::string::npos);
  EXPECT_EQ(parse(written).picture, "");
  EXPECT_EQ(parse(written).backdrop, 1);
}

TEST(AppearanceFile, WritesEveryKeyInOrderAndReadsBackTheSame) {
  AppearanceSettings settings = defaultAppearance(false);
  settings.backdrop = 4;
  settings.accentPreset = -1;
  settings.accent = {0.1f, 0.2f, 0.3f};
  settings.islandOrder = {1, 2, 0};
  settings.compact = true;
  settings.shaderSpeed = 1.75f;
  settings.shaderColors[2] = {0.25f, 0.5f, 0.75f};
  const std::string written = formatAppearance(settings);
  // The file holds all 30 keys, one per line, in this fixed order. Only the part before '=' is
  // compared here.
  const std::vector<std::string> keys = {
      "backdrop", "bg", "solidR", "solidG", "solidB", "picture", "accent", "accentR", "accentG",
      "accentB", "islandR", "islandG", "islandB", "islandA", "islands", "motion", "compact", "glow",
      "chrome", "shaderCustom", "shaderSpeed", "s0r", "s0g", "s0b", "s1r", "s1g", "s1b", "s2r",
      "s2g", "s2b"};
  std::istringstream lines(written);
  std::string line;
  for (const std::string& key : keys) {
    ASSERT_TRUE(std::getline(lines, line)) << key;
    EXPECT_EQ(line.substr(0, line.find('=')), key);
  }
  // The island order is written as comma-separated indices, and 0.2f is written in short form as
  // 0.2.
  EXPECT_NE(written.find("islands=1,2,0\n"), std::string::npos);
  EXPECT_NE(written.find("accentG=0.2\n"), std::string::npos);
  // Reading starts on a different default than the one the settings were made from, so the checks
  // look for values carried by the file.
  const AppearanceSettings read = parseAppearance(written, defaultAppearance(true));
  EXPECT_EQ(read.backdrop, 4);
  EXPECT_EQ(read.accentPreset, -1);
  EXPECT_EQ(read.accent.b, 0.3f);
  EXPECT_EQ(read.islandOrder, settings.islandOrder);
  EXPECT_FALSE(read.motion);
  EXPECT_TRUE(read.compact);
  EXPECT_EQ(read.shaderSpeed, 1.75f);
  EXPECT_EQ(read.shaderColors[2].g, 0.5f);
}

// Each test gets its own LOCALAPPDATA folder and loads the appearance from it. TearDown removes
// the variable so later tests do not point at the deleted folder.
class AppearanceStore : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LOCALAPPDATA", dir.path().c_str(), 1);
    loadAppearance(1.0f);
  }
  void TearDown() override { unsetenv("LOCALAPPDATA"); }
  test::TempDir dir;
};

TEST_F(AppearanceStore, SavesUnderTheDataRootAndLoadsItBack) {
  appearance().islandOrder = {2, 1, 0};
  appearance().glow = 1.2f;
  saveAppearance();
  // saveAppearance writes HalyxDM/appearance.txt under LOCALAPPDATA.
  const auto path = dir.path() / "HalyxDM" / "appearance.txt";
  ASSERT_TRUE(std::filesystem::exists(path));
  // Resetting in memory first proves that the reload reads the saved file. The same load also
  // takes 2.0 as uiScale.
  appearance() = defaultAppearance(true);
  loadAppearance(2.0f);
  EXPECT_EQ(appearance().islandOrder, (std::array<int, 3>{2, 1, 0}));
  EXPECT_EQ(appearance().glow, 1.2f);
  EXPECT_EQ(uiScale(), 2.0f);
}

TEST_F(AppearanceStore, ScaleOfHalfOrLessCountsAsOneAndCompactShrinksIt) {
  // A scale of 0.5 or less counts as 1. compact multiplies the scale by 0.92, so 1.5 becomes 1.38.
  loadAppearance(0.5f);
  EXPECT_EQ(effectiveScale(), 1.0f);
  loadAppearance(1.5f);
  appearance().compact = true;
  EXPECT_FLOAT_EQ(effectiveScale(), 1.5f * 0.92f);
}

TEST_F(AppearanceStore, ThemesSetPanesAndAccentButKeepAPicture) {
  appearance().background = 2;
  appearance().picture = "/p.png";
  appearance().solid = {0.5f, 0.5f, 0.5f};
  // applyTheme(1) copies the panes and accent from themeTable[1] and marks the accent custom (-1).
  // It leaves a picture background (2) with its path and solid colour alone.
  applyTheme(1);
  EXPECT_EQ(appearance().theme, 1);
  EXPECT_EQ(appearance().accentPreset, -1);
  EXPECT_EQ(appearance().island.r, themeTable[1].island.r);
  EXPECT_EQ(appearance().accent.b, themeTable[1].accent.b);
  EXPECT_EQ(appearance().background, 2);
  EXPECT_EQ(appearance().picture, "/p.png");
  EXPECT_EQ(appearance().solid.r, 0.5f);
  EXPECT_TRUE(panesAreLight());

  appearance().background = 0;
  // With the shader background (0), the theme switches to solid (1) and takes the table's solid
  // colour.
  applyTheme(42);  // outside the table means the first theme
  EXPECT_EQ(appearance().theme, 0);
  EXPECT_EQ(appearance().background, 1);
  EXPECT_EQ(appearance().solid.g, themeTable[0].solid.g);
  EXPECT_FALSE(panesAreLight());
  EXPECT_STREQ(themeName(3), "Peach");
  EXPECT_STREQ(themeName(-1), "Custom");
}

TEST_F(AppearanceStore, AccentPresetsAndTheirTextContrast) {
  applyAccentPreset(3);
  EXPECT_EQ(appearance().accentPreset, 3);
  EXPECT_EQ(appearance().accent.g, accentPresets[3].g);
  EXPECT_TRUE(accentIsLight());
  // accentColor keeps the preset's RGB and uses the alpha it is given.
  EXPECT_EQ(accentColor(128), IM_COL32(237, 189, 107, 128));
  // A preset index outside the table falls back to 0. A hand-set dark violet does not count as
  // light.
  applyAccentPreset(7);
  EXPECT_EQ(appearance().accentPreset, 0);
  appearance().accent = {0.36f, 0.33f, 0.86f};
  EXPECT_FALSE(accentIsLight());
}

TEST_F(AppearanceStore, StyleFollowsScaleAndPaneBrightness) {
  // applyStyle writes into the current ImGui style, so a context must exist before it runs; it is
  // destroyed at the end.
  ImGuiContext* context = ImGui::CreateContext();
  loadAppearance(2.0f);
  applyStyle();
  const ImGuiStyle& style = ImGui::GetStyle();
  // At scale 2, window padding is 36 and frame padding 16. Windows are fully transparent, child
  // panes take islandAlpha, and dark panes get borders at alpha 0.08 and text at 0.93.
  EXPECT_EQ(style.WindowPadding.x, 36.0f);
  EXPECT_EQ(style.FramePadding.y, 16.0f);
  EXPECT_EQ(style.ChildBorderSize, 1.0f);
  EXPECT_EQ(style.Colors[ImGuiCol_WindowBg].w, 0.0f);
  EXPECT_EQ(style.Colors[ImGuiCol_ChildBg].w, appearance().islandAlpha);
  EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_Border].w, 0.08f);
  EXPECT_EQ(style.Colors[ImGuiCol_Text].x, 0.93f);
  // Light panes switch to 0.08 text and black borders at alpha 0.14. The nav highlight takes the
  // accent.
  applyTheme(2);  // light panes: dark ink
  applyStyle();
  EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_Text].x, 0.08f);
  EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_Border].x, 0.0f);
  EXPECT_FLOAT_EQ(ImGui::GetStyle().Colors[ImGuiCol_Border].w, 0.14f);
  EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_NavHighlight].x, appearance().accent.r);
  ImGui::DestroyContext(context);
}

}  // namespace
}  // namespace halyx
