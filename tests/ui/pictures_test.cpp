// Pictures from files: decoding with the size limits, the 32 × 32 avatar of a picture, and the
// avatar texture cache (with a texture maker that only counts).
#include "appearance/pictures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "appearance/appearance.h"
#include "support/temp_dir.h"
#include "support/ui_window.h"

// This is stb_image_write's PNG writer, declared in C so the tests can write real PNG files. It
// returns 0 on failure.
extern "C" int stbi_write_png(const char* filename, int w, int h, int comp, const void* data, int stride);

namespace halyx {
namespace {

// A picture whose every pixel tells where it is: red = column, green = row (both modulo 256).
std::vector<std::uint8_t> coordinatePixels(int width, int height) {
  // The size is computed in size_t before multiplying, so large test pictures cannot overflow int.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      // The casts keep the coordinate modulo 256, so column 290 stores 34.
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      // Blue is fixed and alpha is opaque, so only red and green carry position.
      p[2] = 7;
      p[3] = 255;
    }
  }
  return pixels;
}

std::filesystem::path writePng(const std::filesystem::path& path, int width, int height) {
  const auto pixels = coordinatePixels(width, height);
  // A failed write is recorded without stopping the test, and the path is returned either way.
  EXPECT_NE(stbi_write_png(path.c_str(), width, height, 4, pixels.data(), width * 4), 0);
  return path;
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before anything reads it.
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(PictureDecode, SizeLimitsPerSide) {
  test::TempDir dir;
  struct Case {
    int width, height, limit;
    bool accepted;
  };
  // Each limit is checked on both sides of its boundary. The avatar limit is also checked on
  // height, which shows it applies to each side, not to the area. Every case rewrites the same
  // p.png.
  const Case cases[] = {
      {8000, 1, kAvatarPictureMax, true},       {8001, 1, kAvatarPictureMax, false},
      {1, 8001, kAvatarPictureMax, false},      {16000, 100, kBackgroundPictureMax, true},
      {16001, 100, kBackgroundPictureMax, false},
  };
  for (const Case& c : cases) {
    const auto file = writePng(dir.path() / "p.png", c.width, c.height);
    const DecodedPicture decoded = decodePictureFile(file, c.limit);
    const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height);
    if (c.accepted) {
      EXPECT_EQ(decoded.error, "") << what;
      EXPECT_EQ(decoded.image.width, c.width) << what;
      EXPECT_EQ(decoded.image.pixels.size(), static_cast<std::size_t>(c.width) * c.height * 4) << what;
    } else {
      EXPECT_EQ(decoded.error, "That picture is too large.") << what;
      EXPECT_TRUE(decoded.image.pixels.empty()) << what;
    }
  }
}

TEST(PictureDecode, FilesThatAreNoPictureGiveTheirTexts) {
  test::TempDir dir;
  const auto png = writePng(dir.path() / "whole.png", 20, 20);
  std::ifstream in(png, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Keeping only the first 60 bytes leaves a file that starts as a PNG but cannot be decoded. That
  // gives a different error from the text file.
  writeBytes(dir.path() / "cut.png", bytes.substr(0, 60));
  writeBytes(dir.path() / "notes.txt", "these are notes, not a picture\n");
  struct Case {
    std::filesystem::path path;
    const char* error;
  };
  // Each way of failing has its own message: a missing file, a file that is not a picture, a cut
  // PNG and an empty path.
  const Case cases[] = {
      {dir.path() / "missing.png", "That picture could not be opened."},
      {dir.path() / "notes.txt", "That file is not a picture this PC can open."},
      {dir.path() / "cut.png", "That picture could not be decoded."},
      {"", "Pick a picture."},
  };
  for (const Case& c : cases) {
    const AvatarFromFile loaded = loadAvatarFromFile(c.path);
    EXPECT_EQ(loaded.error, c.error) << c.path;
    EXPECT_TRUE(loaded.avatar.empty()) << c.path;
  }
}

TEST(PictureDecode, APathOutsideAsciiLoads) {
  test::TempDir dir;
  // A file name with umlauts, a dash and CJK characters must still open through the filesystem
  // path.
  const auto file = writePng(dir.path() / "Bild für Zoë – 写真.png", 3, 2);
  const DecodedPicture decoded = decodePictureFile(file, kBackgroundPictureMax);
  EXPECT_EQ(decoded.error, "");
  EXPECT_EQ(decoded.image.height, 2);
}

TEST(AvatarReduction, AWidePictureGivesItsMiddleSquareUnchanged) {
  const auto pixels = coordinatePixels(64, 32);
  // A 64 × 32 picture's middle square starts at column (64 - 32) / 2 = 16. Being already 32 × 32,
  // it is copied unscaled, so red is column + 16 and green is row.
  const auto avatar = reduceToAvatar(RgbaImage{64, 32, pixels});
  ASSERT_EQ(avatar.size(), kAvatarBytes);
  for (int row = 0; row < 32; ++row) {
    for (int column = 0; column < 32; ++column) {
      const std::uint8_t* p = &avatar[static_cast<std::size_t>(row * 32 + column) * 4];
      ASSERT_EQ(p[0], column + 16) << row << "," << column;
      ASSERT_EQ(p[1], row) << row << "," << column;
    }
  }
}

TEST(AvatarReduction, SmallAndTallPicturesSampleTheNearestPixel) {
  struct Case {
    int width, height, row, column, sourceX, sourceY;
  };
  const Case cases[] = {
      {5, 3, 0, 0, 1, 0},     // the centred 3 × 3 square starts at column 1
      {5, 3, 31, 31, 3, 2},   // 3 × 31 / 32 = 2
      {3, 100, 0, 0, 0, 48},  // a tall picture's square starts at row (100 - 3) / 2
      {300, 300, 31, 31, 290 % 256, 290 % 256},
  };
  for (const Case& c : cases) {
    const auto avatar = reduceToAvatar(RgbaImage{c.width, c.height, coordinatePixels(c.width, c.height)});
    const std::uint8_t* p = &avatar[static_cast<std::size_t>(c.row * 32 + c.column) * 4];
    EXPECT_EQ(p[0], c.sourceX) << c.width << "x" << c.height;
    EXPECT_EQ(p[1], c.sourceY) << c.width << "x" << c.height;
  }
}

TEST(AvatarReduction, TheWholeFileJourneyGivesTheSameAvatar) {
  test::TempDir dir;
  const AvatarFromFile loaded = loadAvatarFromFile(writePng(dir.path() / "me.png", 64, 32));
  EXPECT_EQ(loaded.error, "");
  // Loading from a file must give the same bytes as reducing the decoded pixels directly.
  EXPECT_EQ(loaded.avatar, reduceToAvatar(RgbaImage{64, 32, coordinatePixels(64, 32)}));
}

// Counts the textures made and released, handing out ids 1, 2, 3 ...
struct CountingMaker {
  int made = 0;
  std::vector<int> widths;  // of the images made
  std::vector<ImTextureID> released;
  // The constructor installs the counting maker through setTextureMaker. The destructor releases
  // every picture texture while the counters the lambdas capture are still alive.
  CountingMaker() {
    setTextureMaker(TextureMaker{
        [this](const RgbaImage& image) {
          EXPECT_EQ(image.pixels.size(), static_cast<std::size_t>(image.width) * image.height * 4);
          widths.push_back(image.width);
          // made is incremented before the cast, so the first id is 1 and never null.
          return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(++made));
        },
        [this](ImTextureID texture) { released.push_back(texture); }});
  }
  ~CountingMaker() { releasePictureTextures(); }
};

// Textures are cached per username and picture. The same pair returns the same id without making
// another, and a new name makes a new one. Changing one byte makes a third texture and releases
// exactly the first.
TEST(AvatarTextures, MadeOncePerUsernameAndPicture) {
  CountingMaker maker;
  std::vector<std::uint8_t> picture(kAvatarBytes, 40);
  const ImTextureID first = avatarTexture("alice", picture);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(avatarTexture("alice", picture), first);
  EXPECT_EQ(maker.made, 1);
  EXPECT_NE(avatarTexture("bob", picture), first);
  EXPECT_EQ(maker.made, 2);

  picture[4080] = 41;  // a sampled byte: the picture changed
  const ImTextureID changed = avatarTexture("alice", picture);
  EXPECT_NE(changed, first);
  EXPECT_EQ(maker.made, 3);
  ASSERT_EQ(maker.released.size(), 1u);
  EXPECT_EQ(maker.released[0], first);
  EXPECT_EQ(maker.widths, (std::vector<int>{kAvatarSide, kAvatarSide, kAvatarSide}));
}

TEST(AvatarTextures, NoTextureForBadInputOrWithoutAWindow) {
  const std::vector<std::uint8_t> picture(kAvatarBytes, 1);
  // Before any maker is installed, no texture can be made. With a maker, an empty name, a picture
  // one byte short and an empty picture are each refused without calling it.
  EXPECT_EQ(avatarTexture("alice", picture), nullptr);  // no texture maker yet
  CountingMaker maker;
  EXPECT_EQ(avatarTexture("", picture), nullptr);
  EXPECT_EQ(avatarTexture("alice", std::vector<std::uint8_t>(kAvatarBytes - 1, 1)), nullptr);
  EXPECT_EQ(avatarTexture("alice", {}), nullptr);
  EXPECT_EQ(maker.made, 0);
}

TEST(AvatarTextures, ReleasingDeletesEveryTexture) {
  std::vector<ImTextureID> released;
  {
    CountingMaker maker;
    avatarTexture("alice", std::vector<std::uint8_t>(kAvatarBytes, 1));
    avatarTexture("bob", std::vector<std::uint8_t>(kAvatarBytes, 2));
    releasePictureTextures();
    // The list is copied out here because the maker is destroyed at the end of the block.
    released = maker.released;
  }
  EXPECT_EQ(released.size(), 2u);
  EXPECT_EQ(avatarTexture("alice", std::vector<std::uint8_t>(kAvatarBytes, 1)), nullptr);
}

TEST(BackgroundPicture, TheChosenPictureIsLoadedOnceAndPaintedUnderThePanes) {
  test::TempDir dir;
  test::UiWindow window;
  CountingMaker maker;
  // These settings live in shared appearance() state and are reset at the end of the test. The PNG
  // name holds a non-ASCII letter.
  appearance().background = 2;
  appearance().picture = writePng(dir.path() / "Straße.png", 40, 20).string();
  window.ui.frames(3);
  // Three frames must make a single texture, which shows the picture is loaded once and then
  // reused.
  EXPECT_EQ(maker.made, 1) << "loaded once, not every frame";
  const BackgroundPicture& picture = backgroundPicture();
  ASSERT_NE(picture.texture, nullptr);
  EXPECT_EQ(picture.width, 40);
  EXPECT_EQ(picture.error, "");
  EXPECT_TRUE(window.ui.drewTexture(picture.texture));

  const ImTextureID first = picture.texture;
  // Pointing at a missing file records the open error, clears the texture, releases the old id and
  // stops drawing it.
  appearance().picture = (dir.path() / "missing.png").string();
  window.ui.frames(3);
  EXPECT_EQ(backgroundPicture().error, "That picture could not be opened.");
  EXPECT_EQ(backgroundPicture().texture, nullptr);
  EXPECT_EQ(maker.released, std::vector<ImTextureID>{first});
  EXPECT_FALSE(window.ui.drewTexture(first));

  // The shared appearance is restored so that later tests do not load this picture.
  appearance().background = 1;
  appearance().picture.clear();
}

TEST(BackgroundPicture, FailuresLeaveNoPictureAndAreNotRetriedEveryFrame) {
  test::TempDir dir;
  writeBytes(dir.path() / "notes.txt", "not a picture");
  // Without a texture maker, loading only reports that the window is not ready.
  EXPECT_EQ(loadBackgroundPicture((dir.path() / "notes.txt").string()), "Picture loads once the window is ready.");
  CountingMaker maker;
  EXPECT_EQ(loadBackgroundPicture((dir.path() / "notes.txt").string()),
            "That file is not a picture this PC can open.");
  // With a maker, the failed path is still recorded as loaded, so the same path is not decoded
  // again each frame.
  EXPECT_EQ(backgroundPicture().loadedPath, (dir.path() / "notes.txt").string());
  // An empty path clears both the loaded path and the error. No texture is made in any of these
  // calls.
  EXPECT_EQ(loadBackgroundPicture(""), "");
  EXPECT_EQ(backgroundPicture().loadedPath, "");
  EXPECT_EQ(backgroundPicture().error, "");
  EXPECT_EQ(maker.made, 0);
}

}  // namespace
}  // namespace halyx
