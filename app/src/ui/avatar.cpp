// avatar.cpp: the lettered disc that stands for a person.
#include "ui/avatar.h"

#include <cctype>
#include <cstdint>

namespace halyx {
namespace {

// A hue of its own for every name (FNV-1a), so the same person always has the same colour.
float hueOf(const std::string& name) {
  std::uint32_t hash = 2166136261u;
  for (const unsigned char c : name) hash = (hash ^ c) * 16777619u;
  return static_cast<float>(hash % 360u) / 360.0f;
}

}  // namespace

void drawAvatarAt(ImDrawList* draw, ImVec2 topLeft, const std::string& name, float size) {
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

void drawAvatar(const std::string& name, float size) {
  drawAvatarAt(ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos(), name, size);
  ImGui::Dummy(ImVec2(size, size));
}

}  // namespace halyx
