// pictures.cpp: decoding picture files, making avatars of them, and the avatar texture cache.
#include "appearance/pictures.h"

#include <stb_image.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

namespace halyx {
namespace {

// Deleter for the file handle, so that decodePictureFile closes the file on every return,
// including the failures after it was opened.
struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
// Frees the stb_image buffer once its bytes have been copied into the returned vector, or when the
// function leaves early.
struct StbFree {
  void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

// The fingerprint of the bytes the texture was made from; avatarTexture compares it with the
// fingerprint of the bytes it is given to decide whether the texture must be made again.
struct CachedAvatar {
  std::uint64_t fingerprint = 0;
  ImTextureID texture = nullptr;
};

// State shared by every function below: the maker from setTextureMaker, the avatar textures keyed
// by username, and the background picture. releasePictureTextures empties all three.
TextureMaker textureMaker;
std::map<std::string, CachedAvatar> avatarTextures;
BackgroundPicture background;

// Does nothing for a null texture or when the maker has no release function, so callers may pass
// an entry that never got a texture.
void releaseTexture(ImTextureID texture) {
  if (texture != nullptr && textureMaker.release) textureMaker.release(texture);
}

DecodedPicture failed(const char* text) { return DecodedPicture{{}, text}; }

}  // namespace

// stbi_info_from_file reads only the header, so a picture over `maxSide` is refused before any
// pixel memory is allocated.
DecodedPicture decodePictureFile(const std::filesystem::path& path, int maxSide) {
  const std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
  if (!file) return failed("That picture could not be opened.");
  int width = 0;
  int height = 0;
  int channels = 0;
  if (stbi_info_from_file(file.get(), &width, &height, &channels) == 0) {
    return failed("That file is not a picture this PC can open.");
  }
  if (width <= 0 || height <= 0 || width > maxSide || height > maxSide) {
    return failed("That picture is too large.");
  }
  // Asking stb_image for 4 channels makes the buffer RGBA whatever the file holds; `channels`
  // keeps the file's own count and is not used afterwards.
  const std::unique_ptr<stbi_uc, StbFree> pixels(
      stbi_load_from_file(file.get(), &width, &height, &channels, 4));
  if (!pixels) return failed("That picture could not be decoded.");
  // The width is cast before multiplying so that the byte count is computed in size_t rather than
  // int.
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  return DecodedPicture{RgbaImage{width, height, std::vector<std::uint8_t>(pixels.get(), pixels.get() + size)}, ""};
}

// Always returns kAvatarBytes bytes, all zero when the picture has no size. Example for 100 × 60:
// side is 60, columns start at (100−60)/2 = 20 and rows at 0. For j = 31 the column is 20 +
// 60·31/32 = 20 + 58 = 78. The min calls keep every sample inside the picture. `pixels` must hold
// width × height × 4 bytes.
std::vector<std::uint8_t> reduceToAvatar(const RgbaImage& picture) {
  std::vector<std::uint8_t> avatar(kAvatarBytes);
  const long width = picture.width;
  const long height = picture.height;
  if (width <= 0 || height <= 0) return avatar;
  const long side = std::min(width, height);
  for (long i = 0; i < kAvatarSide; ++i) {
    const long row = std::min(height - 1, (height - side) / 2 + side * i / kAvatarSide);
    for (long j = 0; j < kAvatarSide; ++j) {
      const long column = std::min(width - 1, (width - side) / 2 + side * j / kAvatarSide);
      const std::uint8_t* from = &picture.pixels[static_cast<std::size_t>((row * width + column) * 4)];
      std::copy(from, from + 4, &avatar[static_cast<std::size_t>((i * kAvatarSide + j) * 4)]);
    }
  }
  return avatar;
}

AvatarFromFile loadAvatarFromFile(const std::filesystem::path& path) {
  if (path.empty()) return {{}, "Pick a picture."};
  DecodedPicture decoded = decodePictureFile(path, kAvatarPictureMax);
  if (!decoded.error.empty()) return {{}, std::move(decoded.error)};
  return {reduceToAvatar(decoded.image), ""};
}

// 64-bit FNV-1a offset basis and prime. Stepping 16 bytes reads the first (red) byte of every
// fourth pixel, which is 256 of an avatar's 4096 bytes.
std::uint64_t avatarFingerprint(const std::vector<std::uint8_t>& avatar) {
  std::uint64_t hash = 14695981039346656037ull;
  for (std::size_t i = 0; i < avatar.size(); i += 16) {
    hash ^= avatar[i];
    hash *= 1099511628211ull;
  }
  return hash;
}

void setTextureMaker(TextureMaker maker) { textureMaker = std::move(maker); }

// On first use, operator[] inserts an entry whose null texture fails the hit test. A changed
// picture releases the old texture before the new one replaces it. If make returns null, the entry
// keeps null, so the next call tries again.
ImTextureID avatarTexture(const std::string& username, const std::vector<std::uint8_t>& avatar) {
  if (!textureMaker.make || username.empty() || avatar.size() != kAvatarBytes) return nullptr;
  const std::uint64_t fingerprint = avatarFingerprint(avatar);
  CachedAvatar& cached = avatarTextures[username];
  if (cached.texture != nullptr && cached.fingerprint == fingerprint) return cached.texture;
  releaseTexture(cached.texture);
  cached = CachedAvatar{fingerprint, textureMaker.make(RgbaImage{kAvatarSide, kAvatarSide, avatar})};
  return cached.texture;
}

const BackgroundPicture& backgroundPicture() { return background; }

// The current texture is released and the state reset first, so an empty path simply clears the
// background.
std::string loadBackgroundPicture(const std::string& path) {
  releaseTexture(background.texture);
  background = BackgroundPicture{};
  if (path.empty()) return "";
  // The path is stored before any step that can fail, so it is kept with the error text.
  background.loadedPath = path;
  if (!textureMaker.make) return background.error = "Picture loads once the window is ready.";
  DecodedPicture decoded = decodePictureFile(std::filesystem::path(path), kBackgroundPictureMax);
  if (!decoded.error.empty()) return background.error = std::move(decoded.error);
  background.texture = textureMaker.make(decoded.image);
  if (background.texture == nullptr) return background.error = "Could not upload that picture.";
  background.width = decoded.image.width;
  background.height = decoded.image.height;
  return "";
}

// The textures are released while the maker is still set. After the maker is cleared,
// avatarTexture returns null until setTextureMaker is called again.
void releasePictureTextures() {
  for (const auto& [username, cached] : avatarTextures) releaseTexture(cached.texture);
  avatarTextures.clear();
  releaseTexture(background.texture);
  background = BackgroundPicture{};
  textureMaker = {};
}

}  // namespace halyx
