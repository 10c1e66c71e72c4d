// ui_harness.cpp: headless ImGui frames and the text reader.
#include "support/ui_harness.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cmath>
#include <map>
#include <utility>

#include "appearance/appearance.h"
#include "appearance/fonts.h"

namespace halyx::test {
namespace {

// One atlas for the whole test program: building the UI fonts takes a while.
ImFontAtlas& sharedAtlas() {
  // A function-local static lives for the whole program, and every harness context is created over
  // it.
  static ImFontAtlas atlas;
  return atlas;
}

// `x0` and `y0` are the quad's offsets from the pen origin, and `advance` is the pen step after
// the glyph.
struct GlyphInfo {
  unsigned codepoint;
  float x0, y0, advance;
};

using GlyphKey = std::pair<float, float>;

// Keyed by the top-left atlas coordinate. When two glyphs share one, emplace keeps the first.
std::map<GlyphKey, GlyphInfo> glyphsByUv() {
  std::map<GlyphKey, GlyphInfo> glyphs;
  for (const ImFont* font : sharedAtlas().Fonts) {
    for (const ImFontGlyph& glyph : font->Glyphs) {
      // Glyphs without a quad, such as spaces, are skipped. readTexts infers spaces from gaps
      // between quads instead.
      if (!glyph.Visible) continue;
      glyphs.emplace(GlyphKey{glyph.U0, glyph.V0},
                     GlyphInfo{glyph.Codepoint, glyph.X0, glyph.Y0, glyph.AdvanceX});
    }
  }
  return glyphs;
}

// Five bytes hold the longest UTF-8 sequence (four bytes) plus the terminator.
void appendUtf8(std::string& out, unsigned codepoint) {
  char buffer[5] = {};
  ImTextCharToUtf8(buffer, codepoint);
  out += buffer;
}

// Only ASCII spaces are dropped, because readTexts only guesses where spaces are.
std::string withoutBlanks(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c != ' ') out += c;
  }
  return out;
}

}  // namespace

// Each harness gets its own context over the shared atlas. There is no ini file, a fixed 60 fps
// step, and the mouse starts off-screen at (-1, -1) so nothing is hovered.
UiHarness::UiHarness(float width, float height) {
  context_ = ImGui::CreateContext(&sharedAtlas());
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  io.DisplaySize = ImVec2(width, height);
  io.DeltaTime = 1.0f / 60.0f;
  // An identity key map lets pressKey index `KeysDown` directly by ImGuiKey.
  for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
  if (sharedAtlas().Fonts.empty()) {
    // Fonts are loaded only by the first harness. Building the texture data fixes the glyph atlas
    // coordinates that glyphsByUv later reads.
    loadUiFonts(1.0f);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    sharedAtlas().GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  setUiFonts(UiFonts{sharedAtlas().Fonts[0], sharedAtlas().Fonts.back()});
  applyStyle();
  io.MousePos = ImVec2(-1, -1);
}

UiHarness::~UiHarness() { ImGui::DestroyContext(context_); }

// Texts are re-read after every frame, so `texts_` always describes the last rendered frame.
void UiHarness::frames(int count) {
  for (int i = 0; i < count; ++i) {
    ImGui::NewFrame();
    if (draw_) draw_();
    ImGui::Render();
    readTexts();
  }
}

void UiHarness::moveMouse(ImVec2 position) {
  ImGui::GetIO().MousePos = position;
  frames();
}

// Move, press and release happen in three separate frames, so the widget is hovered before the
// button goes down.
void UiHarness::click(ImVec2 position) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = position;
  frames();
  io.MouseDown[0] = true;
  frames();
  io.MouseDown[0] = false;
  frames();
}

// A missing text records a non-fatal test failure and returns false, so the test keeps running.
bool UiHarness::clickText(std::string_view text) {
  const auto found = find(text);
  EXPECT_TRUE(found.has_value()) << "no text \"" << text << "\" on screen";
  if (!found) return false;
  click(found->centre());
  return true;
}

// The mouse is pressed at `from`, moved in 12 equal steps, then held at `to` for 20 frames before
// release.
void UiHarness::drag(ImVec2 from, ImVec2 to) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = from;
  frames();
  io.MouseDown[0] = true;
  frames();
  constexpr int kSteps = 12;
  for (int step = 1; step <= kSteps; ++step) {
    const float t = static_cast<float>(step) / kSteps;
    io.MousePos = ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t);
    frames();
  }
  frames(20);  // let the lifted pane catch up with the mouse
  io.MouseDown[0] = false;
  frames();
}

// Copied into a std::string to get the NUL terminator that AddInputCharactersUTF8 needs.
void UiHarness::type(std::string_view characters) {
  ImGui::GetIO().AddInputCharactersUTF8(std::string(characters).c_str());
  frames();
}

// Pressing and releasing in separate frames makes the key register as down for one whole frame.
void UiHarness::pressKey(ImGuiKey key) {
  ImGuiIO& io = ImGui::GetIO();
  io.KeysDown[key] = true;
  frames();
  io.KeysDown[key] = false;
  frames();
}

// A whole-run match wins over a substring match. "Send" thus finds a run "Send" even when "Send
// later" was drawn earlier. Spaces are ignored on both sides.
std::optional<DrawnText> UiHarness::find(std::string_view text) const {
  const std::string needle = withoutBlanks(text);
  for (const DrawnText& run : texts_) {
    if (withoutBlanks(run.text) == needle) return run;
  }
  for (const DrawnText& run : texts_) {
    if (withoutBlanks(run.text).find(needle) != std::string::npos) return run;
  }
  return std::nullopt;
}

// Looks only at the draw data of the last ImGui::Render.
bool UiHarness::drewTexture(ImTextureID texture) const {
  const ImDrawData* data = ImGui::GetDrawData();
  for (int list = 0; data != nullptr && list < data->CmdListsCount; ++list) {
    for (const ImDrawCmd& command : data->CmdLists[list]->CmdBuffer) {
      if (command.TextureId == texture) return true;
    }
  }
  return false;
}

// Counts runs, not occurrences: a run containing the needle twice adds one.
int UiHarness::count(std::string_view text) const {
  const std::string needle = withoutBlanks(text);
  int found = 0;
  for (const DrawnText& run : texts_) {
    if (withoutBlanks(run.text).find(needle) != std::string::npos) ++found;
  }
  return found;
}

// Glyph quads are the only primitives whose corners carry a glyph's exact atlas coordinates, so
// the texts can be read back from the vertices: top-left (U0, V0), then bottom-right (U1, V1) two
// vertices later. Glyphs that follow each other on one line form a run.
void UiHarness::readTexts() {
  // Built once, on the first read, after a harness has built the atlas. The fonts are never
  // reloaded, so the map stays valid.
  static const std::map<GlyphKey, GlyphInfo> glyphs = glyphsByUv();
  texts_.clear();
  const ImDrawData* data = ImGui::GetDrawData();
  if (data == nullptr) return;
  for (int list = 0; list < data->CmdListsCount; ++list) {
    const ImVector<ImDrawVert>& vertices = data->CmdLists[list]->VtxBuffer;
    DrawnText* run = nullptr;
    float penY = 0, penEnd = 0, lastAdvance = 0;
    // `i + 2 < Size` keeps the bottom-right vertex of the quad in range.
    for (int i = 0; i + 2 < vertices.Size; ++i) {
      const auto glyph = glyphs.find(GlyphKey{vertices[i].uv.x, vertices[i].uv.y});
      if (glyph == glyphs.end()) continue;
      const GlyphInfo& info = glyph->second;
      const ImVec2 pos = vertices[i].pos;
      const float originX = pos.x - info.x0;
      const float originY = pos.y - info.y0;
      // A glyph continues the run when its baseline is within 1 px and it starts no more than 1 px
      // before the pen end. The gap must also be under three advances plus 8 px. With pen end 108
      // and advance 8, an origin of 110 is accepted with a space (gap 2 > 1.5), while 150 (gap 42
      // ≥ 32) starts a new run.
      const bool sameLine = run != nullptr && std::fabs(originY - penY) < 1.0f &&
                            originX >= penEnd - 1.0f && originX - penEnd < 3.0f * lastAdvance + 8.0f;
      if (!sameLine) {
        // A new run takes its bounds from this quad and its colour from the first glyph's vertex.
        texts_.push_back(DrawnText{"", pos, vertices[i + 2].pos, vertices[i].col});
        run = &texts_.back();
      } else if (originX - penEnd > 1.5f) {
        run->text += ' ';
      }
      appendUtf8(run->text, info.codepoint);
      run->min = ImVec2(std::min(run->min.x, pos.x), std::min(run->min.y, pos.y));
      run->max = ImVec2(std::max(run->max.x, vertices[i + 2].pos.x),
                        std::max(run->max.y, vertices[i + 2].pos.y));
      penY = originY;
      penEnd = originX + info.advance;
      lastAdvance = info.advance;
      // Together with the loop's ++i this skips all four vertices of the quad.
      i += 3;  // the rest of this quad
    }
  }
}

}  // namespace halyx::test
