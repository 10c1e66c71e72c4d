// The window's opening rectangle and its title.
#include "main/window_layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace halyx {
namespace {

TEST(WindowRect, TakesNinetyTwoPercentUpToTheScaledMaximumCentredInTheWorkArea) {
  struct Case {
    ScreenRect area;
    float scale;
    ScreenRect expected;
  };
  const std::vector<Case> cases = {
      {{0, 0, 1280, 720}, 1.0f, {51, 29, 1177, 662}},
      {{0, 0, 2560, 1400}, 1.0f, {580, 270, 1400, 860}},
      {{0, 0, 3840, 2100}, 1.5f, {870, 405, 2100, 1290}},
      // A work area beside a panel: the window is centred in what is left, not on the screen.
      {{64, 32, 1856, 1048}, 1.0f, {292, 126, 1400, 860}},
      // Small scales shrink the window below 92 % of the work area.
      {{0, 0, 1920, 1080}, 0.5f, {610, 325, 700, 430}},
  };
  for (const Case& c : cases) {
    const ScreenRect rect = windowRect(c.area, c.scale);
    EXPECT_EQ(rect.left, c.expected.left) << c.area.width << "x" << c.area.height;
    EXPECT_EQ(rect.top, c.expected.top) << c.area.width << "x" << c.area.height;
    EXPECT_EQ(rect.width, c.expected.width) << c.area.width << "x" << c.area.height;
    EXPECT_EQ(rect.height, c.expected.height) << c.area.width << "x" << c.area.height;
  }
}

TEST(WindowRect, AWorkAreaWithoutSizeCountsAsSixteenHundredByNineHundred) {
  for (const ScreenRect& area : {ScreenRect{0, 0, 0, 0}, ScreenRect{10, 10, 0, 500}}) {
    const ScreenRect rect = windowRect(area, 1.0f);
    EXPECT_EQ(rect.width, 1400);
    EXPECT_EQ(rect.height, 828);
    EXPECT_EQ(rect.left, 100);
    EXPECT_EQ(rect.top, 36);
  }
}

TEST(WindowTitle, NamesEveryProfileButDefault) {
  EXPECT_EQ(windowTitle("default"), "Halyx DM");
  EXPECT_EQ(windowTitle("alice"), "Halyx DM - alice");
  EXPECT_EQ(windowTitle("Default"), "Halyx DM - Default");
}

}  // namespace
}  // namespace halyx
