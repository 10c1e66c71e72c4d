// ui_harness.h: drives real Dear ImGui frames without a window or GL, as a person would: mouse
// moves and clicks, typed characters and keys through ImGui's io fields, and a reader that
// recovers the texts a frame drew (with their places and colours) from its draw lists.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace halyx::test {

// One run of text on one line, as drawn.
struct DrawnText {
  std::string text;  // blanks between words approximated from the gaps
  ImVec2 min, max;   // the run's box on screen
  ImU32 colour = 0;  // the colour of its first glyph

  ImVec2 centre() const { return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f); }
};

class UiHarness {
 public:
  // A fresh ImGui context of the given display size, sharing one font atlas (with the UI fonts)
  // across the test program, styled from the current appearance settings.
  UiHarness(float width, float height);
  ~UiHarness();
  UiHarness(const UiHarness&) = delete;
  UiHarness& operator=(const UiHarness&) = delete;

  // What each frame draws.
  void setDraw(std::function<void()> draw) { draw_ = std::move(draw); }

  // Runs `count` frames with the current input.
  void frames(int count = 1);

  void moveMouse(ImVec2 position);
  // Hover, press and release at `position` (three frames, as ImGui needs).
  void click(ImVec2 position);
  // Clicks the centre of the first text run that contains `text`; fails the test when none does.
  bool clickText(std::string_view text);
  // Press at `from`, move in steps to `to`, release there.
  void drag(ImVec2 from, ImVec2 to);
  void type(std::string_view characters);
  void pressKey(ImGuiKey key);

  // The texts the last frame drew.
  const std::vector<DrawnText>& texts() const { return texts_; }
  // The first run that is `text`, else the first that contains it (compared without blanks).
  std::optional<DrawnText> find(std::string_view text) const;
  // How many runs contain `text`.
  int count(std::string_view text) const;
  // Whether the last frame drew anything with `texture`.
  bool drewTexture(ImTextureID texture) const;

 private:
  void readTexts();

  ImGuiContext* context_ = nullptr;
  std::function<void()> draw_;
  std::vector<DrawnText> texts_;
};

}  // namespace halyx::test
