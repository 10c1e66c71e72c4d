// pictures.h: pictures from files, decoded with stb_image into RGBA rows: the background picture
// and the profile picture, which is reduced to a 32 × 32 avatar; and the avatar textures the
// screens draw, made once per username and picture.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <imgui.h>

#include "appearance/icons.h"

namespace halyx {

// Largest side of a background picture, and of a picture made into an avatar.
inline constexpr int kBackgroundPictureMax = 16000;
inline constexpr int kAvatarPictureMax = 8000;
inline constexpr int kAvatarSide = 32;
inline constexpr std::size_t kAvatarBytes = kAvatarSide * kAvatarSide * 4;

// A decoded picture, or the text saying why there is none.
struct DecodedPicture {
  RgbaImage image;
  std::string error;  // empty on success
};

// Decodes the picture file at `path` into RGBA rows, refusing one wider or taller than
// `maxSide` (or of no size) before decoding it. Failures, as texts: "That picture could not be
// opened.", "That file is not a picture this PC can open.", "That picture is too large.",
// "That picture could not be decoded.".
DecodedPicture decodePictureFile(const std::filesystem::path& path, int maxSide);

// The 32 × 32 RGBA avatar of `picture`: the centred square of its shorter side, sampled at the
// nearest pixel.
std::vector<std::uint8_t> reduceToAvatar(const RgbaImage& picture);

// The avatar bytes of the picture file at `path`, or the text why there are none ("Pick a
// picture." for an empty path, else a text of decodePictureFile with the avatar's size limit).
struct AvatarFromFile {
  std::vector<std::uint8_t> avatar;  // kAvatarBytes, or empty on failure
  std::string error;
};
AvatarFromFile loadAvatarFromFile(const std::filesystem::path& path);

// 64-bit FNV-1a over every sixteenth byte of an avatar: cheap enough to check each frame whether
// a username's picture changed.
std::uint64_t avatarFingerprint(const std::vector<std::uint8_t>& avatar);

// How the window makes and deletes textures; until it hands them over no texture is made.
struct TextureMaker {
  std::function<ImTextureID(const RgbaImage&)> make;  // null when it fails
  std::function<void(ImTextureID)> release;
};
void setTextureMaker(TextureMaker maker);

// The texture of `username`'s avatar, made on first use and again only when the picture changed;
// null without a texture maker, for an empty username or bytes that are not one avatar.
ImTextureID avatarTexture(const std::string& username, const std::vector<std::uint8_t>& avatar);

// The background picture: its texture and size, the path it was loaded from, and the text of
// the last failure (empty when none).
struct BackgroundPicture {
  ImTextureID texture = nullptr;
  int width = 0;
  int height = 0;
  std::string loadedPath;
  std::string error;
};
const BackgroundPicture& backgroundPicture();

// Replaces the background picture with the one at the UTF-8 `path` and returns the failure
// text, or "" on success or for an empty path (no picture). The path is remembered even when
// it fails, so a bad picture is not tried again every frame. Without a texture maker: "Picture
// loads once the window is ready."; a failed upload: "Could not upload that picture.".
std::string loadBackgroundPicture(const std::string& path);

// Deletes the background and avatar textures (before the window's context goes) and forgets
// the maker.
void releasePictureTextures();

}  // namespace halyx
