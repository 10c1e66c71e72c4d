// fonts.cpp: finding DejaVu Sans through fontconfig (or its Debian path) and loading it.
#include "appearance/fonts.h"

#include <fontconfig/fontconfig.h>

#include <filesystem>
#include <string>

namespace halyx {
namespace {

// Asks fontconfig for the family's file; accepts only an exact family match, since fontconfig
// otherwise answers with whatever font it would substitute.
std::string fontconfigFile(const char* family, int weight) {
  if (!FcInit()) return "";
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcPatternAddInteger(pattern, FC_WEIGHT, weight);
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::string file;
  FcChar8* matchedFamily = nullptr;
  FcChar8* matchedFile = nullptr;
  int matchedWeight = -1;
  if (match != nullptr && FcPatternGetString(match, FC_FAMILY, 0, &matchedFamily) == FcResultMatch &&
      FcPatternGetString(match, FC_FILE, 0, &matchedFile) == FcResultMatch &&
      FcPatternGetInteger(match, FC_WEIGHT, 0, &matchedWeight) == FcResultMatch &&
      std::string(reinterpret_cast<const char*>(matchedFamily)) == family &&
      matchedWeight == weight) {
    file = reinterpret_cast<const char*>(matchedFile);
  }
  if (match != nullptr) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return file;
}

std::string findFont(const char* family, int weight, const char* debianPath) {
  std::string file = fontconfigFile(family, weight);
  if (!file.empty()) return file;
  std::error_code ignored;
  return std::filesystem::exists(debianPath, ignored) ? debianPath : "";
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
  fonts.body = addFont(findFont("DejaVu Sans", FC_WEIGHT_REGULAR,
                                "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"),
                       17.0f * scale);
  if (fonts.body == nullptr) fonts.body = ImGui::GetIO().Fonts->AddFontDefault();
  fonts.heading = addFont(findFont("DejaVu Sans", FC_WEIGHT_BOLD,
                                   "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"),
                          22.0f * scale);
  if (fonts.heading == nullptr) fonts.heading = fonts.body;
  setUiFonts(fonts);
  return fonts;
}

}  // namespace halyx
