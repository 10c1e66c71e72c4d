// avatar.cpp: the profile picture, or the lettered disc, that stands for a person.
#include "ui/avatar.h"

#include <cctype>
#include <cstdint>

#include "appearance/pictures.h"

namespace halyx {
namespace {

// Only the UI thread draws, one frame at a time.
const std::map<std::string, Bytes>* shownPictures = nullptr;

// A hue of its own for every name (FNV-1a), so the same person always has the same colour.
float hueOf(const std::string& name) {
  std::uint32_t hash = 2166136261u;
  for (const unsigned char c : name) hash = (hash ^ c) * 16777619u;
  return static_cast<float>(hash % 360u) / 360.0f;
}

void drawLetteredDisc(ImDrawList* draw, ImVec2 topLeft, const std::string& name, float size) {
  float r = 0, g = 0, b = 0;
  ImGui::ColorConvertHSVtoRGB(hueOf(name), 0.45f, 0.72f, r, g, b);
  const float radius = size * 0.5f;
  const ImVec2 centre(topLeft.x + radius, topLeft.y + radius);
  draw->AddCircleFilled(centre, radius, ImGui::ColorConvertFloat4ToU32(ImVec4(r, g, b, 1.0f)));
  if (name.empty()) return;
  const char letter[2] = {static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))), '\0'};
  ImFont* font = ImGui::GetFont();
  const float fontSize = size * 0.5f;
  const ImVec2 extent = font->CalcTextSizeA(fontSize, size, 0.0f, letter);
  draw->AddText(font, fontSize, ImVec2(centre.x - extent.x * 0.5f, centre.y - extent.y * 0.5f),
                IM_COL32(250, 250, 252, 255), letter);
}

// The picture in a disc of the same size as the lettered one; false when there is no texture.
bool drawPictureDisc(ImDrawList* draw, ImVec2 topLeft, const std::string& name, const Bytes& picture, float size) {
  const ImTextureID texture = avatarTexture(name, picture);
  if (texture == nullptr) return false;
  draw->AddImageRounded(texture, topLeft, ImVec2(topLeft.x + size, topLeft.y + size), ImVec2(0, 0), ImVec2(1, 1),
                        IM_COL32_WHITE, size * 0.5f);
  return true;
}

}  // namespace

void showPicturesOf(const std::map<std::string, Bytes>* pictures) { shownPictures = pictures; }

void drawAvatarAt(ImDrawList* draw, ImVec2 topLeft, const std::string& name, float size) {
  if (shownPictures != nullptr) {
    const auto found = shownPictures->find(name);
    if (found != shownPictures->end() && drawPictureDisc(draw, topLeft, name, found->second, size)) return;
  }
  drawLetteredDisc(draw, topLeft, name, size);
}

void drawAvatar(const std::string& name, float size) {
  drawAvatarAt(ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos(), name, size);
  ImGui::Dummy(ImVec2(size, size));
}

void drawAvatarPicture(const std::string& name, const Bytes& picture, float size) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 topLeft = ImGui::GetCursorScreenPos();
  if (!drawPictureDisc(draw, topLeft, name, picture, size)) drawLetteredDisc(draw, topLeft, name, size);
  ImGui::Dummy(ImVec2(size, size));
}

}  // namespace halyx
