// appearance.cpp: reading and writing "appearance.txt", themes, accent presets and the GUI style.
#include "appearance/appearance.h"

#include <gio/gio.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/environment.h"
#include "platform/paths.h"

namespace halyx {

// Each entry lists a name, then the island colour, island alpha, accent and solid colour in
// Theme's field order. applyTheme copies every field except the name, and the "chrome" key stores
// an index into this table.
const std::array<Theme, 6> themeTable = {{
    {"Night", {0.055f, 0.06f, 0.075f}, 0.90f, {0.62f, 0.80f, 0.96f}, {0.02f, 0.024f, 0.04f}},
    {"Cream", {0.96f, 0.94f, 0.89f}, 0.94f, {0.36f, 0.33f, 0.86f}, {0.93f, 0.88f, 0.78f}},
    {"Mint", {0.90f, 0.95f, 0.91f}, 0.94f, {0.33f, 0.40f, 0.86f}, {0.78f, 0.90f, 0.82f}},
    {"Peach", {0.98f, 0.91f, 0.86f}, 0.94f, {0.55f, 0.32f, 0.72f}, {0.96f, 0.82f, 0.74f}},
    {"Rose", {0.96f, 0.90f, 0.93f}, 0.94f, {0.45f, 0.34f, 0.82f}, {0.93f, 0.82f, 0.88f}},
    {"Ash", {0.10f, 0.045f, 0.05f}, 0.92f, {0.55f, 0.42f, 0.95f}, {0.06f, 0.02f, 0.025f}},
}};

// The indices 0 to 3 here are the values accentPreset may hold. clampAfterLoad and
// applyAccentPreset copy the chosen colour into the record's accent.
const std::array<Rgb, 4> accentPresets = {{
    {0.62f, 0.80f, 0.96f},
    {0.36f, 0.80f, 0.72f},
    {0.64f, 0.56f, 0.96f},
    {0.93f, 0.74f, 0.42f},
}};

namespace {

// Holds the one record that appearance(), uiScale() and uiFonts() read. loadAppearance sets its
// settings and scale, and setUiFonts sets its fonts.
struct AppearanceProcessState {
  AppearanceSettings settings;
  float scale = 1.0f;
  UiFonts fonts;
};

// The record is process-wide by nature (one window, shared by every profile) and is touched only
// on the UI thread.
AppearanceProcessState& processState() {
  // A function-local static is built on first use, so callers see the default record and a scale
  // of 1 even before loadAppearance runs.
  static AppearanceProcessState state;
  return state;
}

// Leading integer like atoi, without atoi's undefined overflow: out-of-range values saturate.
int readInt(const std::string& value) {
  // No end pointer is passed, so only the leading digits count: "12abc" reads 12 and "abc" reads
  // 0. long can be wider than int, so the clamp saturates; for example "99999999999" gives INT_MAX
  // on a platform with a 64-bit long.
  const long parsed = std::strtol(value.c_str(), nullptr, 10);
  return static_cast<int>(std::clamp<long>(parsed, INT_MIN, INT_MAX));
}

// Leading number like atof; "nan" and "inf" read as 0 so that no clamp can let them through.
float readFloat(const std::string& value) {
  // strtod accepts "nan" and "inf", so the finiteness test has to come before the clamp. The ±1e30
  // limit keeps the value inside float's range, so the narrowing cast cannot overflow.
  const double parsed = std::strtod(value.c_str(), nullptr);
  if (!std::isfinite(parsed)) return 0.0f;
  return static_cast<float>(std::clamp(parsed, -1e30, 1e30));
}

float clamp01(float value) { return std::clamp(value, 0.0f, 1.0f); }

void clampRgb(Rgb& colour) {
  colour.r = clamp01(colour.r);
  colour.g = clamp01(colour.g);
  colour.b = clamp01(colour.b);
}

// Maps 'r', 'g' or 'b' to that channel. Any other letter gives nullptr, which applyLine uses to
// ignore a key such as "s1x".
float* component(Rgb& colour, char channel) {
  switch (channel) {
    case 'r': return &colour.r;
    case 'g': return &colour.g;
    case 'b': return &colour.b;
  }
  return nullptr;
}

// "a,b,c" with each of 0, 1, 2 exactly once; anything else leaves the order as it was.
void readIslandOrder(const std::string& value, std::array<int, 3>& order) {
  std::vector<std::string> parts;
  std::stringstream stream(value);
  for (std::string part; std::getline(stream, part, ',');) parts.push_back(part);
  if (parts.size() != 3) return;
  // The order is parsed into a temporary and copied only after all three entries pass. For
  // example, "2,0,1" becomes {2,0,1}, while "0,0,1" stops at the repeated 0 and "0,1" fails the
  // count, leaving the order untouched in both cases.
  std::array<int, 3> read{};
  std::array<bool, 3> seen{};
  for (std::size_t i = 0; i < 3; ++i) {
    read[i] = readInt(parts[i]);
    if (read[i] < 0 || read[i] > 2 || seen[read[i]]) return;
    seen[read[i]] = true;
  }
  order = read;
}

// One "key=value" line. Returns true when the line set the custom accent.
bool applyLine(AppearanceSettings& s, const std::string& key, const std::string& value) {
  // Keys are matched exactly and are case-sensitive. Each line overwrites what an earlier line
  // set, so the last occurrence of a key wins. The picture value is cut to kPictureMax bytes.
  if (key == "backdrop") s.backdrop = readInt(value);
  else if (key == "bg") s.background = readInt(value);
  else if (key == "solidR") s.solid.r = readFloat(value);
  else if (key == "solidG") s.solid.g = readFloat(value);
  else if (key == "solidB") s.solid.b = readFloat(value);
  else if (key == "picture") s.picture = value.substr(0, kPictureMax);
  else if (key == "accent") s.accentPreset = readInt(value);
  else if (key == "accentR") {
    // Only accentR marks the accent as custom. A file with accentG or accentB but no accentR still
    // has its whole accent replaced by the preset colour in clampAfterLoad.
    s.accent.r = readFloat(value);
    return true;
  } else if (key == "accentG") s.accent.g = readFloat(value);
  else if (key == "accentB") s.accent.b = readFloat(value);
  else if (key == "islandR") s.island.r = readFloat(value);
  else if (key == "islandG") s.island.g = readFloat(value);
  else if (key == "islandB") s.island.b = readFloat(value);
  else if (key == "islandA") s.islandAlpha = readFloat(value);
  else if (key == "islands") readIslandOrder(value, s.islandOrder);
  else if (key == "motion") s.motion = value.size() == 1 ? value[0] != '0' : true;
  else if (key == "compact") s.compact = value.size() == 1 && value[0] == '1';
  else if (key == "glow") s.glow = readFloat(value);
  else if (key == "chrome") s.theme = readInt(value);
  else if (key == "shaderCustom") s.shaderCustom = readInt(value) != 0;
  else if (key == "shaderSpeed") s.shaderSpeed = readFloat(value);
  else if (key.size() == 3 && key[0] == 's' && key[1] >= '0' && key[1] <= '2') {
    if (float* target = component(s.shaderColors[key[1] - '0'], key[2])) *target = readFloat(value);
  }
  return false;
}

// Runs once, after every line has been read, so the accent decision does not depend on the order
// of keys. theme allows -1 (none) up to 5, the last of the six themes. backdrop allows 0 to 11,
// which matches kBackdropCount.
void clampAfterLoad(AppearanceSettings& s, bool customAccent) {
  s.backdrop = std::clamp(s.backdrop, 0, 11);
  s.background = std::clamp(s.background, 0, 2);
  s.theme = std::clamp(s.theme, -1, 5);
  s.glow = std::clamp(s.glow, 0.25f, 1.4f);
  s.islandAlpha = std::clamp(s.islandAlpha, 0.35f, 1.0f);
  s.shaderSpeed = std::clamp(s.shaderSpeed, 0.25f, 2.5f);
  clampRgb(s.accent);
  clampRgb(s.island);
  clampRgb(s.solid);
  for (Rgb& colour : s.shaderColors) clampRgb(colour);
  if (customAccent) {
    s.accentPreset = std::clamp(s.accentPreset, -1, 3);
    return;
  }
  // Without a custom accent, the preset decides the colour. For example, "accent=2" gives
  // accentPresets[2], and "accent=9" falls back to preset 0.
  if (s.accentPreset < 0 || s.accentPreset > 3) s.accentPreset = 0;
  s.accent = accentPresets[s.accentPreset];
}

ImVec4 withAlpha(const Rgb& colour, float alpha) {
  return ImVec4(colour.r, colour.g, colour.b, alpha);
}

// Uses the Rec. 709 luma weights, so white gives 1.0 and green dominates. Night's island (0.055,
// 0.06, 0.075) gives about 0.06.
float luminance(const Rgb& colour) {
  return 0.2126f * colour.r + 0.7152f * colour.g + 0.0722f * colour.b;
}

}  // namespace

// -1, the value the record uses for "no theme", also returns "Custom".
const char* themeName(int index) {
  if (index < 0 || index >= static_cast<int>(themeTable.size())) return "Custom";
  return themeTable[index].name;
}

AppearanceSettings defaultAppearance(bool motion) {
  AppearanceSettings settings;
  settings.motion = motion;
  return settings;
}

// base is taken by value, so the caller's record is never changed. A line's key is everything
// before its first '='. For example, "picture=a=b" sets picture to "a=b". Spaces are not trimmed,
// so "bg = 1" has the key "bg " and is ignored. A last line with no trailing newline is still
// read.
AppearanceSettings parseAppearance(std::string_view text, AppearanceSettings base) {
  bool customAccent = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    // When there is no trailing newline, start moves past the end and the loop stops.
    start = end + 1;
    // Removes the '\r' of Windows line endings, so "bg=1\r" still reads as "bg" with value "1".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    if (applyLine(base, line.substr(0, equals), line.substr(equals + 1))) customAccent = true;
  }
  clampAfterLoad(base, customAccent);
  return base;
}

std::string formatAppearance(const AppearanceSettings& s) {
  std::ostringstream out;
  // The classic locale writes '.' as the decimal point and adds no digit grouping, whatever global
  // locale the process uses, which keeps the output readable by strtod.
  out.imbue(std::locale::classic());
  out << "backdrop=" << s.backdrop << "\n"
      << "bg=" << s.background << "\n"
      << "solidR=" << s.solid.r << "\n"
      << "solidG=" << s.solid.g << "\n"
      << "solidB=" << s.solid.b << "\n";
  // A line break inside the path would split it into lines of their own on the next read.
  if (s.picture.find_first_of("\r\n") == std::string::npos) out << "picture=" << s.picture << "\n";
  // accentR is always written, so any file saved here reloads through the custom-accent path.
  // accentPreset is then only clamped to -1 through 3, and the stored colour is kept.
  out << "accent=" << s.accentPreset << "\n"
      << "accentR=" << s.accent.r << "\n"
      << "accentG=" << s.accent.g << "\n"
      << "accentB=" << s.accent.b << "\n"
      << "islandR=" << s.island.r << "\n"
      << "islandG=" << s.island.g << "\n"
      << "islandB=" << s.island.b << "\n"
      << "islandA=" << s.islandAlpha << "\n"
      << "islands=" << s.islandOrder[0] << "," << s.islandOrder[1] << "," << s.islandOrder[2]
      << "\n"
      << "motion=" << (s.motion ? 1 : 0) << "\n"
      << "compact=" << (s.compact ? 1 : 0) << "\n"
      << "glow=" << s.glow << "\n"
      << "chrome=" << s.theme << "\n"
      << "shaderCustom=" << (s.shaderCustom ? 1 : 0) << "\n"
      << "shaderSpeed=" << s.shaderSpeed << "\n";
  // Writes the keys s0r through s2b, the three-character form that applyLine's last branch reads
  // back.
  for (int i = 0; i < 3; ++i) {
    out << "s" << i << "r=" << s.shaderColors[i].r << "\n"
        << "s" << i << "g=" << s.shaderColors[i].g << "\n"
        << "s" << i << "b=" << s.shaderColors[i].b << "\n";
  }
  return out.str();
}

std::filesystem::path appearancePath() { return dataRoot() / "HalyxDM" / "appearance.txt"; }

// The schema and key are checked before g_settings_new and g_settings_get_boolean are called. GIO
// aborts the process when either one is asked for a schema or key that is not installed.
bool desktopAnimationsEnabled() {
  // Without a session bus there is no desktop session whose preference could apply, and GIO
  // would try to start a bus of its own.
  if (processEnvironment("DBUS_SESSION_BUS_ADDRESS").empty()) return true;
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return true;
  GSettingsSchema* schema =
      g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (schema == nullptr) return true;
  const bool hasKey = g_settings_schema_has_key(schema, "enable-animations");
  g_settings_schema_unref(schema);
  if (!hasKey) return true;
  GSettings* settings = g_settings_new("org.gnome.desktop.interface");
  const bool enabled = g_settings_get_boolean(settings, "enable-animations");
  g_object_unref(settings);
  return enabled;
}

AppearanceSettings& appearance() { return processState().settings; }

float uiScale() { return processState().scale; }

// Any display scale of 0.5 or less becomes 1.0, so 0 and 0.5 both give 1.0, while 2.0 is kept. The
// settings are reset to defaults before the file is read, so a second call does not mix in values
// from the first. If the file has a motion line, that line overrides the desktop's preference.
void loadAppearance(float displayScale) {
  AppearanceProcessState& state = processState();
  state.scale = displayScale <= 0.5f ? 1.0f : displayScale;
  state.settings = defaultAppearance(desktopAnimationsEnabled());
  std::ifstream file(appearancePath(), std::ios::binary);
  if (!file) return;
  std::ostringstream text;
  // The file is opened in binary mode, so any '\r' characters reach parseAppearance unchanged and
  // are stripped there.
  text << file.rdbuf();
  state.settings = parseAppearance(text.str(), state.settings);
}

// An error from create_directories is dropped. The temporary ofstream truncates the file, writes
// the record and closes at the end of the statement. If the open fails, nothing is written.
void saveAppearance() {
  const std::filesystem::path path = appearancePath();
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << formatAppearance(appearance());
}

// An index out of range applies theme 0. accentPreset becomes -1, so the theme's accent counts as
// custom and survives a save and load. A shader background (0) switches to solid colour and takes
// the theme's solid colour. A picture background (2) is kept and its solid colour is not changed.
void applyTheme(int index) {
  if (index < 0 || index >= static_cast<int>(themeTable.size())) index = 0;
  AppearanceSettings& s = appearance();
  const Theme& theme = themeTable[index];
  s.theme = index;
  s.accentPreset = -1;
  s.island = theme.island;
  s.islandAlpha = theme.islandAlpha;
  s.accent = theme.accent;
  if (s.background == 0) s.background = 1;
  if (s.background == 1) s.solid = theme.solid;
}

// An index out of range selects preset 0. theme is left as it was.
void applyAccentPreset(int index) {
  if (index < 0 || index >= static_cast<int>(accentPresets.size())) index = 0;
  appearance().accentPreset = index;
  appearance().accent = accentPresets[index];
}

// For example, a display scale of 2.0 in compact mode gives 1.84.
float effectiveScale() { return appearance().compact ? uiScale() * 0.92f : uiScale(); }

// Cream's island (0.96, 0.94, 0.89) gives about 0.94 and counts as light. Night's island gives
// about 0.06 and counts as dark.
bool panesAreLight() { return luminance(appearance().island) > 0.55f; }

// The default accent (0.62, 0.80, 0.96) gives about 0.77, which is above 0.62, so it counts as
// light.
bool accentIsLight() { return luminance(appearance().accent) > 0.62f; }

// Each channel is rounded to the nearest byte; for example, 0.62 × 255 + 0.5 = 158.6 becomes 158.
// Only alpha is clamped here; the colour channels are used as stored.
ImU32 accentColor(int alpha) {
  const Rgb& a = appearance().accent;
  return IM_COL32(static_cast<int>(a.r * 255.0f + 0.5f), static_cast<int>(a.g * 255.0f + 0.5f),
                  static_cast<int>(a.b * 255.0f + 0.5f), std::clamp(alpha, 0, 255));
}

ImVec4 accentVec(float alpha) { return withAlpha(appearance().accent, alpha); }

ImVec4 mutedColor() {
  return panesAreLight() ? ImVec4(0.28f, 0.30f, 0.34f, 1.0f) : ImVec4(0.58f, 0.62f, 0.68f, 1.0f);
}

// A fresh style is built from StyleColorsDark on every call, so calling this again does not
// compound the scaling. The finished style replaces the current ImGui context's style in one
// assignment at the end. Ink is black on light panes and white on dark ones. inkA takes the
// dark-pane alpha first and the light-pane alpha second.
void applyStyle() {
  const AppearanceSettings& a = appearance();
  const float s = effectiveScale();
  const bool light = panesAreLight();
  const Rgb ink = light ? Rgb{0, 0, 0} : Rgb{1, 1, 1};
  const auto inkA = [&](float dark, float lightAlpha) {
    return withAlpha(ink, light ? lightAlpha : dark);
  };

  ImGuiStyle style;
  ImGui::StyleColorsDark(&style);
  // Scaling must come first. The explicit sizes below are already multiplied by s, so running
  // ScaleAllSizes after them would scale them twice.
  style.ScaleAllSizes(s);
  style.WindowPadding = ImVec2(18 * s, 16 * s);
  style.WindowRounding = 0;
  style.WindowBorderSize = 0;
  style.ChildRounding = 16 * s;
  style.ChildBorderSize = 1;
  style.PopupRounding = 12 * s;
  style.FramePadding = ImVec2(12 * s, 8 * s);
  style.FrameRounding = 10 * s;
  style.FrameBorderSize = 0;
  style.ItemSpacing = ImVec2(10 * s, 8 * s);
  style.ItemInnerSpacing = ImVec2(8 * s, 6 * s);
  style.ScrollbarSize = 10 * s;
  style.ScrollbarRounding = 8 * s;
  style.GrabRounding = 8 * s;

  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = light ? ImVec4(0.08f, 0.09f, 0.11f, 1) : ImVec4(0.93f, 0.94f, 0.96f, 1);
  c[ImGuiCol_TextDisabled] =
      light ? ImVec4(0.28f, 0.30f, 0.34f, 1) : ImVec4(0.55f, 0.58f, 0.64f, 1);
  // The window background is fully transparent so the backdrop shows through. The panes get their
  // colour from ChildBg.
  c[ImGuiCol_WindowBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ChildBg] = withAlpha(a.island, a.islandAlpha);
  c[ImGuiCol_PopupBg] = withAlpha(a.island, 0.98f);
  c[ImGuiCol_Border] = inkA(0.08f, 0.14f);
  c[ImGuiCol_FrameBg] = inkA(0.045f, 0.06f);
  c[ImGuiCol_FrameBgHovered] = inkA(0.08f, 0.10f);
  c[ImGuiCol_FrameBgActive] = inkA(0.11f, 0.14f);
  const ImVec4 title = light ? withAlpha(a.island, 1) : ImVec4(0.04f, 0.045f, 0.06f, 1);
  c[ImGuiCol_TitleBg] = title;
  c[ImGuiCol_TitleBgActive] = title;
  c[ImGuiCol_TitleBgCollapsed] = title;
  c[ImGuiCol_ScrollbarGrab] = withAlpha(ink, 0.18f);
  c[ImGuiCol_ScrollbarGrabHovered] = withAlpha(ink, 0.28f);
  c[ImGuiCol_CheckMark] = withAlpha(a.accent, 1);
  c[ImGuiCol_SliderGrab] = withAlpha(a.accent, 1);
  c[ImGuiCol_SliderGrabActive] = withAlpha(a.accent, 1);
  c[ImGuiCol_Button] = inkA(0.07f, 0.06f);
  c[ImGuiCol_ButtonHovered] = inkA(0.12f, 0.10f);
  c[ImGuiCol_ButtonActive] = inkA(0.18f, 0.16f);
  c[ImGuiCol_Header] = withAlpha(a.accent, 0.22f);
  c[ImGuiCol_HeaderHovered] = withAlpha(a.accent, 0.32f);
  c[ImGuiCol_HeaderActive] = withAlpha(a.accent, 0.42f);
  c[ImGuiCol_Separator] = inkA(0.12f, 0.08f);
  c[ImGuiCol_TabHovered] = withAlpha(a.accent, 0.35f);
  c[ImGuiCol_Tab] = withAlpha(ink, 0.04f);
  c[ImGuiCol_TextSelectedBg] = withAlpha(a.accent, 0.28f);
  c[ImGuiCol_NavHighlight] = withAlpha(a.accent, 1);  // this library's name for the nav cursor
  ImGui::GetStyle() = style;
}

void setUiFonts(UiFonts fonts) { processState().fonts = fonts; }

const UiFonts& uiFonts() { return processState().fonts; }

}  // namespace halyx
