// appearance.h: the look of the window, shared by every profile on this computer: what fills the
// background, the accent, the colour and order of the three panes, motion, compact mode and the
// backdrop colours. Kept in "appearance.txt" under the data root; from it come the GUI style and
// the few colours the screens use. Everything here lives on the UI thread.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include <imgui.h>

namespace halyx {

struct Rgb {
  float r = 0, g = 0, b = 0;
};

struct AppearanceSettings {
  int backdrop = 1;    // shader backdrop index, 0 to 11
  int background = 0;  // 0 shader, 1 solid colour, 2 picture
  Rgb solid{0.03f, 0.035f, 0.05f};
  std::string picture;  // at most 519 bytes
  int accentPreset = 0;  // -1 for a custom accent
  Rgb accent{0.62f, 0.80f, 0.96f};
  Rgb island{0.055f, 0.06f, 0.075f};
  float islandAlpha = 0.90f;
  std::array<int, 3> islandOrder{0, 1, 2};  // pane kinds from left to right
  bool motion = true;
  bool compact = false;
  float glow = 0.8f;
  int theme = 0;  // the theme last applied, -1 when none is
  bool shaderCustom = false;
  float shaderSpeed = 1.0f;
  std::array<Rgb, 3> shaderColors{Rgb{1.0f, 0.36f, 0.48f}, Rgb{0.54f, 0.36f, 1.0f},
                                  Rgb{0.0f, 1.0f, 0.82f}};
};

struct Theme {
  const char* name;
  Rgb island;
  float islandAlpha;
  Rgb accent;
  Rgb solid;
};

inline constexpr std::size_t kPictureMax = 519;

extern const std::array<Theme, 6> themeTable;
extern const std::array<Rgb, 4> accentPresets;

// The theme's name, or "Custom" for any index outside the table.
const char* themeName(int index);

// The record as it is before any file is read, with `motion` as the desktop says.
AppearanceSettings defaultAppearance(bool motion);

// Applies the lines of an appearance file on top of `base` and clamps the result. Never throws:
// unknown keys and lines without "=" are ignored, malformed numbers read as 0.
AppearanceSettings parseAppearance(std::string_view text, AppearanceSettings base);

// The whole record in file form, one "key=value" line per setting.
std::string formatAppearance(const AppearanceSettings& settings);

// "<data root>/HalyxDM/appearance.txt".
std::filesystem::path appearancePath();

// Whether the desktop wants animations (GNOME's enable-animations); true where no desktop says.
bool desktopAnimationsEnabled();

// The process's settings and the display scale handed over at start-up.
AppearanceSettings& appearance();
float uiScale();

// Sets the display scale (0.5 or less counts as 1), takes motion from the desktop, then reads the
// file. A missing or unreadable file leaves the defaults.
void loadAppearance(float displayScale);

// Writes the whole record, creating the folder first. A failed write is not reported.
void saveAppearance();

void applyTheme(int index);
void applyAccentPreset(int index);

// The display scale, times 0.92 in compact mode. Every size of the UI is multiplied by it.
float effectiveScale();

// Rebuilds the GUI style of the current ImGui context from the record.
void applyStyle();

bool accentIsLight();
ImU32 accentColor(int alpha);
ImVec4 accentVec(float alpha = 1.0f);

// The panes are light enough to need dark text.
bool panesAreLight();

// The muted text colour, which follows the panes' brightness.
ImVec4 mutedColor();

// Colours for status texts, the same in every theme.
inline const ImVec4 kDangerColor{0.95f, 0.45f, 0.45f, 1.0f};
inline const ImVec4 kWarningColor{0.93f, 0.74f, 0.40f, 1.0f};
inline const ImVec4 kGoodColor{0.45f, 0.84f, 0.62f, 1.0f};
inline const ImVec4 kNeutralColor{0.58f, 0.62f, 0.68f, 1.0f};

// The fonts the window loaded: body text and headings (the same font when only one exists).
struct UiFonts {
  ImFont* body = nullptr;
  ImFont* heading = nullptr;
};
void setUiFonts(UiFonts fonts);
const UiFonts& uiFonts();

}  // namespace halyx
