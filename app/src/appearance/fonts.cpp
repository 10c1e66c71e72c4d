// fonts.cpp: loading DejaVu Sans from its Debian path. (fontconfig is not asked: its start-up
// allocations are never released, which a leak-checked process would report.)
#include "appearance/fonts.h"

#include <filesystem>
#include <string>

namespace halyx {
namespace {

// The font's file where Debian's fonts-dejavu-core puts it, or empty when it is missing.
std::string findFont(const char* path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored) ? path : "";
}

// The glyphs the fonts carry: ImGui's default ranges stop at Latin-1. The ranges must outlive
// the atlas build, so they live as long as the process.
const ImWchar* glyphRanges() {
  static ImVector<ImWchar> ranges;
  if (!ranges.empty()) return ranges.Data;
  static const ImWchar extra[] = {
      0x0100, 0x024F,  // Latin Extended-A and -B
      0x0370, 0x03FF,  // Greek
      0x0400, 0x052F,  // Cyrillic
      0x2000, 0x206F,  // general punctuation
      0x20A0, 0x20CF,  // currency signs
      0x2190, 0x21FF,  // arrows
      0x2500, 0x25FF,  // box drawing, blocks, geometric shapes
      0x2600, 0x27BF,  // symbols and dingbats
      0,
  };
  ImFontGlyphRangesBuilder builder;
  builder.AddRanges(ImGui::GetIO().Fonts->GetGlyphRangesDefault());
  builder.AddRanges(extra);
  builder.BuildRanges(&ranges);
  return ranges.Data;
}

ImFont* addFont(const std::string& file, float pixels) {
  if (file.empty()) return nullptr;
  return ImGui::GetIO().Fonts->AddFontFromFileTTF(file.c_str(), pixels, nullptr, glyphRanges());
}

}  // namespace

UiFonts loadUiFonts(float scale) {
  UiFonts fonts;
  fonts.body = addFont(findFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), 17.0f * scale);
  if (fonts.body == nullptr) fonts.body = ImGui::GetIO().Fonts->AddFontDefault();
  fonts.heading =
      addFont(findFont("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"), 22.0f * scale);
  if (fonts.heading == nullptr) fonts.heading = fonts.body;
  setUiFonts(fonts);
  return fonts;
}

}  // namespace halyx
