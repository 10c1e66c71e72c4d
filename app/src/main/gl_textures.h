// gl_textures.h: pictures as OpenGL textures for the screens: the icons, made once the window's
// context exists, and the maker the picture module uses for avatars.
#pragma once

#include <imgui.h>

#include "appearance/icons.h"

namespace halyx {

// Uploads `image` as an RGBA texture with the current context and returns its ImGui id.
ImTextureID makeTexture(const RgbaImage& image);
void deleteTexture(ImTextureID texture);

// Rasterises every icon and uploads it as a 96 × 96 texture, and hands the picture module the
// texture maker. An icon that cannot be made leaves its entry empty; the screens then draw
// nothing there.
void createWindowTextures();

// Deletes the icon and avatar textures and empties their tables, while the context still exists.
void releaseWindowTextures();

}  // namespace halyx
