// widgets.cpp: shared drawing helpers.
#include "ui/widgets.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <imgui_internal.h>

#include "appearance/appearance.h"
#include "appearance/icons.h"
#include "core/crypto/secret.h"

namespace halyx {

// Example: with 800×600 available, a 400×300 panel and scale 1, the size stays 400×300. It is
// offset by (800−400)×0.5 = 200 across and (600−300)×0.42 = 126 down. When space is short, the
// size clamps and the offsets become 0.
void beginPanel(const char* id, float width, float height) {
  const float s = effectiveScale();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 size(std::min(avail.x, width * s), std::min(avail.y, height * s));
  const ImVec2 cursor = ImGui::GetCursorPos();
  ImGui::SetCursorPos(ImVec2(cursor.x + std::max(0.0f, (avail.x - size.x) * 0.5f),
                             cursor.y + std::max(0.0f, (avail.y - size.y) * 0.42f)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(28 * s, 22 * s));
  ImGui::BeginChild(id, size, true);
}

// The padding was pushed before BeginChild, so it is popped after EndChild to keep the style stack
// matched.
void endPanel() {
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

// The icon is centred on the heading line. With a 30 px line and a 22 px icon, it sits 4 px down.
// The cursor then moves past the icon plus item spacing, so the title shares its line.
void panelHeading(int icon, const char* title, const char* subtitle) {
  const float size = 22 * effectiveScale();
  // Falls back to the current font when no heading font was loaded.
  ImGui::PushFont(uiFonts().heading != nullptr ? uiFonts().heading : ImGui::GetFont());
  const ImVec2 corner = ImGui::GetCursorScreenPos();
  const float lineHeight = ImGui::GetTextLineHeight();
  drawIcon(icon, ImVec2(corner.x, corner.y + (lineHeight - size) * 0.5f), size);
  ImGui::SetCursorScreenPos(ImVec2(corner.x + size + ImGui::GetStyle().ItemSpacing.x, corner.y));
  ImGui::TextUnformatted(title);
  ImGui::PopFont();
  if (subtitle != nullptr && subtitle[0] != '\0') mutedText(subtitle);
  ImGui::Dummy(ImVec2(0, 6 * effectiveScale()));
}

void headingText(const char* text) {
  ImGui::PushFont(uiFonts().heading != nullptr ? uiFonts().heading : ImGui::GetFont());
  ImGui::TextUnformatted(text);
  ImGui::PopFont();
}

// IsItemHovered refers to the "(?)" just drawn. The tooltip wraps at 30 font sizes, for example
// 480 px with a 16 px font.
void helpMarker(const char* text) {
  ImGui::SameLine();
  mutedText("(?)");
  if (!ImGui::IsItemHovered()) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30.0f);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// Pushes four colours, matching the four that popPrimaryButtonStyle pops. Hover lifts each channel
// by 0.08, capped at 1: 0.5 becomes 0.58, and 0.95 becomes 1.0. Pressed darkens to 82 %. The text
// is dark on a light accent and light otherwise.
void primaryButtonStyle() {
  const ImVec4 accent = accentVec();
  const auto lift = [](float channel) { return std::min(1.0f, channel + 0.08f); };
  ImGui::PushStyleColor(ImGuiCol_Button, accent);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered,
                        ImVec4(lift(accent.x), lift(accent.y), lift(accent.z), 1.0f));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive,
                        ImVec4(accent.x * 0.82f, accent.y * 0.82f, accent.z * 0.82f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, accentIsLight() ? ImVec4(0.07f, 0.08f, 0.10f, 1.0f)
                                                       : ImVec4(0.97f, 0.98f, 0.99f, 1.0f));
}

void popPrimaryButtonStyle() { ImGui::PopStyleColor(4); }

void mutedText(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, mutedColor());
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

void wrappedColored(const ImVec4& colour, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  // A wrap position of 0 wraps at the right edge of the window.
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// A width of −1 stretches the button to the available width. Returning clicked && enabled means a
// disabled button never reports a click.
bool primaryButton(const char* label, bool enabled, bool fullWidth) {
  ImGui::BeginDisabled(!enabled);
  primaryButtonStyle();
  const bool clicked = ImGui::Button(label, ImVec2(fullWidth ? -1.0f : 0.0f, 0.0f));
  popPrimaryButtonStyle();
  ImGui::EndDisabled();
  return clicked && enabled;
}

// ImGui keeps one shared state for the active text field. The full capacity of each buffer is
// wiped, not just the current length, so characters left past the end are cleared too. Without a
// context, nothing is done.
void wipeTextInputCopy() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (context == nullptr) return;
  ImGuiInputTextState& state = context->InputTextState;
  secureWipe(state.TextW.Data, static_cast<std::size_t>(state.TextW.Capacity) * sizeof(ImWchar));
  secureWipe(state.TextA.Data, static_cast<std::size_t>(state.TextA.Capacity));
  secureWipe(state.InitialTextA.Data, static_cast<std::size_t>(state.InitialTextA.Capacity));
  secureWipe(&state.Stb, sizeof state.Stb);
  // Zero lengths make the state read as empty text.
  state.CurLenW = 0;
  state.CurLenA = 0;
  state.ID = 0;  // the next activation starts from the field's own (zeroed) buffer
}

// Example: 1.049 s gives floor(31.47) = 31, and 31/30 ≈ 1.033 s.
float animationTime(double seconds) {
  constexpr double kStepsPerSecond = 30.0;
  return static_cast<float>(std::floor(seconds * kStepsPerSecond) / kStepsPerSecond);
}

std::string formatTime(std::int64_t millis, bool full) {
  return formatLocalTime(millis, full ? "%Y-%m-%d %H:%M:%S" : "%H:%M");
}

// Milliseconds are truncated toward zero, so 1500 becomes 1 s. A failed conversion returns "".
// strftime returns 0 when the result does not fit in 63 bytes plus the terminator, which also
// gives "".
std::string formatLocalTime(std::int64_t millis, const char* format) {
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return "";
  char buffer[64] = {};
  const std::size_t length = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, length);
}

void drawIcon(int icon, ImVec2 corner, float size, int alpha) {
  const ImTextureID texture = iconTexture(icon);
  if (texture == nullptr) return;
  ImVec4 colour = ImGui::GetStyleColorVec4(ImGuiCol_Text);
  // alpha scales the text colour's own alpha, so 128 on opaque text gives about 0.5.
  colour.w *= static_cast<float>(alpha) / 255.0f;
  ImGui::GetWindowDrawList()->AddImage(texture, corner, ImVec2(corner.x + size, corner.y + size),
                                       ImVec2(0, 0), ImVec2(1, 1),
                                       ImGui::ColorConvertFloat4ToU32(colour));
}

}  // namespace halyx
