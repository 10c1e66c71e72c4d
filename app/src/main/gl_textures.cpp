// gl_textures.cpp: uploading pictures with OpenGL.
#include "main/gl_textures.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>

#include <cstdint>

#include "appearance/pictures.h"

namespace halyx {
namespace {

// The GL texture name travels inside ImGui's pointer-sized id as an integer, and textureName
// undoes it; name 0 becomes a null id.
ImTextureID textureId(GLuint name) {
  return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(name));
}

GLuint textureName(ImTextureID id) {
  return static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(id));
}

}  // namespace

ImTextureID makeTexture(const RgbaImage& image) {
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // RGBA8 rows are 4 bytes per pixel, so an alignment of 4 and a row length of 0 (rows exactly as
  // wide as the image) read `image.pixels` as tightly packed rows.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               image.pixels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return textureId(name);
}

void deleteTexture(ImTextureID texture) {
  const GLuint name = textureName(texture);
  // Name 0 is the empty entry left by an icon that could not be made, so there is nothing to
  // delete.
  if (name != 0) glDeleteTextures(1, &name);
}

void createWindowTextures() {
  std::array<ImTextureID, kIconCount> textures{};
  for (int index = 0; index < kIconCount; ++index) {
    const RgbaImage image = rasteriseSvg(prepareSvgText(iconSvg(index)), kIconPixels);
    // An icon whose rasterising gave no pixels keeps a zero id in the table instead of an upload.
    if (image.pixels.empty()) continue;
    textures[static_cast<std::size_t>(index)] = makeTexture(image);
  }
  // The whole table is handed over after the loop, and then the maker, through which the picture
  // module uploads and deletes avatar textures.
  setIconTextures(textures);
  setTextureMaker(TextureMaker{makeTexture, deleteTexture});
}

void releaseWindowTextures() {
  // Avatar textures go first, then each icon. Emptying the table afterwards leaves no id that
  // names a deleted texture.
  releasePictureTextures();
  for (int index = 0; index < kIconCount; ++index) deleteTexture(iconTexture(index));
  setIconTextures({});
}

}  // namespace halyx
