// The line icons: cleaning their SVG text, rasterising every drawing, and where the screens draw
// them (headless, with stand-in texture ids in the table).
#include "appearance/icons.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/ui_window.h"

namespace halyx {
namespace {

// Each case runs prepareSvgText once. Whole defs blocks are cut out, even when they carry
// attributes or appear twice, but a defs block with no closing tag is left as it was. Each
// clip-path attribute is cut out while the space before it stays, so <g clip-path="url(#a)">
// becomes <g >. A clip-path whose quoted value never closes is kept.
TEST(PrepareSvgText, RemovesDefsAndClipPaths) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"plain text", "<svg><path d=\"M0 0\"/></svg>", "<svg><path d=\"M0 0\"/></svg>"},
      {"one defs block", "<svg><defs><clipPath id=\"a\"/></defs><path/></svg>", "<svg><path/></svg>"},
      {"two defs blocks", "<defs>x</defs><g/><defs id=\"b\">y</defs>", "<g/>"},
      {"an unclosed defs block stays", "<svg><defs><path/></svg>", "<svg><defs><path/></svg>"},
      {"clip-path attributes", "<g clip-path=\"url(#a)\"><path clip-path=\"url(#b)\"/></g>",
       "<g ><path /></g>"},
      {"a clip-path without a closed value stays", "<g clip-path=\"url(#a)>", "<g clip-path=\"url(#a)>"},
  };
  // The case's description goes into the failure message, so a failing row names itself.
  for (const Case& c : cases) EXPECT_EQ(prepareSvgText(c.text), c.expected) << c.what;
}

// Each index from 0 to kIconCount - 1 is cleaned and rasterised at kIconPixels. The drawing must
// ink more than 200 pixels but less than half the square, which rules out both an empty image and
// a filled block.
TEST(IconRaster, EveryIconDrawsSomeLinesButDoesNotFillItsSquare) {
  for (int index = 0; index < kIconCount; ++index) {
    const RgbaImage image = rasteriseSvg(prepareSvgText(iconSvg(index)), kIconPixels);
    ASSERT_EQ(image.width, kIconPixels) << "icon " << index;
    ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(kIconPixels * kIconPixels * 4));
    std::size_t inked = 0;
    // Starting at byte 3 and stepping by 4 visits only the alpha byte of each RGBA pixel, so a
    // pixel counts as inked when its alpha is non-zero.
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) inked += image.pixels[i] != 0 ? 1 : 0;
    EXPECT_GT(inked, 200u) << "icon " << index;
    EXPECT_LT(inked, static_cast<std::size_t>(kIconPixels * kIconPixels / 2)) << "icon " << index;
  }
  // Indexes on either side of the table give empty text rather than failing.
  EXPECT_TRUE(iconSvg(-1).empty());
  EXPECT_TRUE(iconSvg(kIconCount).empty());
}

// Each kind of failure gives an image with no pixels: text that does not parse, a drawing with
// zero width, and a target size of 0.
TEST(IconRaster, UnreadableOrEmptyDrawingsGiveNoImage) {
  EXPECT_TRUE(rasteriseSvg("not svg at all", 96).pixels.empty());
  EXPECT_TRUE(rasteriseSvg("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"0\" height=\"24\"/>", 96)
                  .pixels.empty());
  EXPECT_TRUE(rasteriseSvg(iconSvg(0), 0).pixels.empty());
}

// Half-transparent white must come out as white at half alpha, not as grey: the textures are
// blended as straight alpha.
TEST(IconRaster, PixelsAreStraightAlphaRgba) {
  // The 4 × 4 square is filled with #ff8000 at opacity 0.5. With straight alpha, red stays 255,
  // green stays near 128, blue stays 0 and alpha is near 128. Premultiplied output would halve red
  // and green as well.
  const RgbaImage image = rasteriseSvg(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\">"
      "<rect width=\"4\" height=\"4\" fill=\"#ff8000\" fill-opacity=\"0.5\"/></svg>",
      4);
  ASSERT_EQ(image.pixels.size(), 64u);
  EXPECT_EQ(image.pixels[0], 255);
  // The tolerances allow for rounding when the half opacity is turned into bytes.
  EXPECT_NEAR(image.pixels[1], 128, 2);
  EXPECT_EQ(image.pixels[2], 0);
  EXPECT_NEAR(image.pixels[3], 128, 1);
}

// A drawing exported for clipping: its clip path keeps only the top-left corner. Cleaned, the
// whole square draws.
TEST(IconRaster, ACleanedDrawingDrawsWithoutItsClipping) {
  const std::string clipped =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\">"
      "<defs><clipPath id=\"c\"><rect width=\"4\" height=\"4\"/></clipPath></defs>"
      "<g clip-path=\"url(#c)\"><rect width=\"24\" height=\"24\" fill=\"#fff\"/></g></svg>";
  // Pixel (90, 90) of a 96-pixel raster maps to about (22.5, 22.5) in the 24-unit viewBox. That
  // point lies far outside the 4 × 4 clip rectangle, so only an unclipped drawing inks it.
  const auto lowerRightAlpha = [](const RgbaImage& image) {
    return image.pixels[(static_cast<std::size_t>(90) * image.width + 90) * 4 + 3];
  };
  // Uncleaned, the clip path hides that corner, so its alpha is 0. Cleaned, the full white square
  // covers it with alpha 255.
  EXPECT_EQ(lowerRightAlpha(rasteriseSvg(clipped, 96)), 0);
  EXPECT_EQ(lowerRightAlpha(rasteriseSvg(prepareSvgText(clipped), 96)), 255);
}

// Each icon index gets its own non-null id, 1000 + index, so drewTexture can tell which icon was
// drawn. For example, index 14 gives 1014.
ImTextureID standInTexture(int index) {
  return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(1000 + index));
}

// Fills the icon table with stand-in ids for one test and empties it afterwards.
struct StandInIcons {
  // The table is filled before any window is built, so the screens see every icon from their first
  // frame.
  StandInIcons() {
    std::array<ImTextureID, kIconCount> textures{};
    for (int index = 0; index < kIconCount; ++index) textures[static_cast<std::size_t>(index)] = standInTexture(index);
    setIconTextures(textures);
  }
  // Passing a value-initialised array leaves every id null, so later tests draw without icons.
  ~StandInIcons() { setIconTextures({}); }
};

// These are the fields the icon tests set to land on the signed-in page: a file, unlocked, tos = 1
// and a handle.
Snapshot signedInOnPage() {
  Snapshot snapshot;
  snapshot.fileExists = true;
  snapshot.unlocked = true;
  snapshot.state.tos = 1;
  snapshot.state.identity.handle = "alice";
  return snapshot;
}

TEST(IconPlaces, TheRailAndTheEmptyConversationDrawTheirIcons) {
  StandInIcons icons;
  test::UiWindow window;
  window.snapshot = signedInOnPage();
  window.ui.frames(2);
  // The rail and the empty conversation page must together draw each of these icon indexes.
  for (int index : {16, 11, 21, 2, 19, 14, 12, 22, 18}) {
    EXPECT_TRUE(window.ui.drewTexture(standInTexture(index))) << "icon " << index;
  }
  EXPECT_TRUE(window.ui.find("Messages").has_value());
  EXPECT_TRUE(window.ui.find("Send a friend request by username.").has_value());
}

// The first block has an empty icon table, so the 800 × 700 compact rail shows the text "Wire".
// The block's braces end that window before StandInIcons fills the table. Afterwards the same rail
// drops the label and draws icon 14 instead.
TEST(IconPlaces, TheCompactRailShowsIconsAloneOrLabelsWhereIconsAreMissing) {
  {
    test::UiWindow window(800, 700);
    window.snapshot = signedInOnPage();
    window.ui.frames(2);
    EXPECT_TRUE(window.ui.find("Wire").has_value());
  }
  StandInIcons icons;
  test::UiWindow window(800, 700);
  window.snapshot = signedInOnPage();
  window.ui.frames(2);
  EXPECT_FALSE(window.ui.find("Wire").has_value());
  EXPECT_TRUE(window.ui.drewTexture(standInTexture(14)));
}

// Settings is opened once with no icons to record where its subtitle lands, then again with icons.
// Icon 18 must be drawn and the subtitle must keep the same corner, so the icon does not shift the
// heading.
TEST(IconPlaces, APageHeadingDrawsItsIconAndKeepsItsPlaceWithoutOne) {
  test::UiWindow bare;
  bare.snapshot = signedInOnPage();
  bare.ui.frames(2);
  ASSERT_TRUE(bare.ui.clickText("Settings"));
  bare.ui.frames(2);
  const auto plainHeading = bare.ui.find("Lock, route, and how this window looks.");
  ASSERT_TRUE(plainHeading.has_value());

  StandInIcons icons;
  test::UiWindow window;
  window.snapshot = signedInOnPage();
  window.ui.frames(2);
  ASSERT_TRUE(window.ui.clickText("Settings"));
  window.ui.frames(2);
  EXPECT_TRUE(window.ui.drewTexture(standInTexture(18)));
  const auto heading = window.ui.find("Lock, route, and how this window looks.");
  ASSERT_TRUE(heading.has_value());
  EXPECT_EQ(heading->min.x, plainHeading->min.x);
  EXPECT_EQ(heading->min.y, plainHeading->min.y);
}

}  // namespace
}  // namespace halyx
