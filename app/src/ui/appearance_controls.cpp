// appearance_controls.cpp: the appearance section of Settings: theme, accent, what fills the
// background, the backdrop's motion, speed and colours, and the panes. Every change is written to
// the appearance file at once and the style is rebuilt before the next frame.
#include <imgui.h>

#include <algorithm>
#include <string>

#include "appearance/appearance.h"
#include "appearance/backdrop.h"
#include "appearance/pictures.h"
#include "ui/app.h"
#include "ui/widgets.h"

namespace halyx {
namespace {

// A colour editor for an Rgb; true when changed.
bool editColour(const char* label, Rgb& colour) {
  // ColorEdit3 edits a float[3], so the Rgb is copied out and written back only when the editor
  // reports a change; an untouched frame leaves the colour as it was.
  float values[3] = {colour.r, colour.g, colour.b};
  if (!ImGui::ColorEdit3(label, values, ImGuiColorEditFlags_NoInputs)) return false;
  colour = Rgb{values[0], values[1], values[2]};
  return true;
}

// Four round accent swatches on one line; the chosen preset has a ring. Returns the index
// clicked, or -1.
int accentSwatches(int chosen) {
  // Sizes follow effectiveScale(): at a scale of 1.5 each swatch is 33 pixels wide, its filled
  // disc has a radius of about 13.9 and the chosen ring a radius of 16.5.
  const float s = effectiveScale();
  const float diameter = 22 * s;
  int clicked = -1;
  for (int i = 0; i < static_cast<int>(accentPresets.size()); ++i) {
    if (i > 0) ImGui::SameLine();
    // Every invisible button has the same label "swatch", so PushID(i) gives each swatch its own
    // ID.
    ImGui::PushID(i);
    const ImVec2 corner = ImGui::GetCursorScreenPos();
    if (ImGui::InvisibleButton("swatch", ImVec2(diameter, diameter))) clicked = i;
    const Rgb& c = accentPresets[static_cast<std::size_t>(i)];
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 centre(corner.x + diameter * 0.5f, corner.y + diameter * 0.5f);
    draw->AddCircleFilled(centre, diameter * 0.42f, ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, 1)));
    // A chosen value of -1 (a custom accent) matches no index, so no swatch gets a ring.
    if (i == chosen) {
      draw->AddCircle(centre, diameter * 0.5f, ImGui::GetColorU32(ImGuiCol_Text), 0, 1.5f * s);
    }
    ImGui::PopID();
  }
  return clicked;
}

}  // namespace

// Each change is saved at once, but the style is only flagged through restyle_, so it is rebuilt
// before the next frame rather than partway through this one.
void App::appearanceChanged() {
  saveAppearance();
  restyle_ = true;
}

void App::drawAppearanceSection() {
  AppearanceSettings& look = appearance();
  headingText("Appearance");

  if (ImGui::BeginCombo("Theme", themeName(look.theme))) {
    for (int i = 0; i < static_cast<int>(themeTable.size()); ++i) {
      if (ImGui::Selectable(themeTable[static_cast<std::size_t>(i)].name, i == look.theme)) {
        applyTheme(i);
        appearanceChanged();
      }
    }
    ImGui::EndCombo();
  }

  mutedText("Accent");
  // A clicked preset replaces the accent; editing the custom colour below sets accentPreset to -1
  // instead, so the swatch ring disappears.
  if (const int preset = accentSwatches(look.accentPreset); preset >= 0) {
    applyAccentPreset(preset);
    appearanceChanged();
  }
  ImGui::SameLine();
  if (editColour("Custom accent", look.accent)) {
    look.accentPreset = -1;
    appearanceChanged();
  }

  mutedText("Background");
  if (ImGui::RadioButton("Shader", look.background == 0)) {
    look.background = 0;
    // Setting theme to -1 makes no entry of the Theme combo show as selected; Pane colour does the
    // same, while Solid colour and Picture keep the theme.
    look.theme = -1;
    appearanceChanged();
  }
  ImGui::SameLine();
  if (ImGui::RadioButton("Solid colour", look.background == 1)) {
    look.background = 1;
    appearanceChanged();
  }
  ImGui::SameLine();
  if (ImGui::RadioButton("Picture", look.background == 2)) {
    look.background = 2;
    appearanceChanged();
  }
  if (look.background == 0) {
    // The names are literals, so their views end in a zero.
    const int shown = backdropIndex(look.backdrop);
    if (ImGui::BeginCombo("Backdrop", backdropNames[static_cast<std::size_t>(shown)].data())) {
      for (int i = 0; i < kBackdropCount; ++i) {
        if (ImGui::Selectable(backdropNames[static_cast<std::size_t>(i)].data(), i == shown)) {
          look.backdrop = i;
          appearanceChanged();
        }
      }
      ImGui::EndCombo();
    }
    // A slider value typed in with ctrl-click can fall outside the range, so it is clamped before
    // saving; a typed 4 is stored as 2.5.
    if (ImGui::SliderFloat("Speed", &look.shaderSpeed, 0.25f, 2.5f, "%.2f")) {
      look.shaderSpeed = std::clamp(look.shaderSpeed, 0.25f, 2.5f);
      appearanceChanged();
    }
    if (ImGui::Checkbox("Use my backdrop colours", &look.shaderCustom)) appearanceChanged();
    if (look.shaderCustom) {
      // The three editors share the hidden label "##shadercolour", so PushID(i) keeps their IDs
      // apart.
      for (int i = 0; i < 3; ++i) {
        ImGui::PushID(i);
        if (i > 0) ImGui::SameLine();
        if (editColour("##shadercolour", look.shaderColors[static_cast<std::size_t>(i)])) appearanceChanged();
        ImGui::PopID();
      }
    }
  } else if (look.background == 1) {
    if (editColour("Colour", look.solid)) appearanceChanged();
  } else {
    drawBackgroundPictureChoice();
  }
  if (ImGui::Checkbox("Motion", &look.motion)) appearanceChanged();
  ImGui::SameLine();
  helpMarker("Backdrops follow the cursor and move, and panes glide when dropped. Off keeps everything still.");

  mutedText("Panes");
  if (editColour("Pane colour", look.island)) {
    look.theme = -1;
    appearanceChanged();
  }
  // As with Speed, a typed value is clamped; 0.2 becomes 0.35.
  if (ImGui::SliderFloat("Pane opacity", &look.islandAlpha, 0.35f, 1.0f, "%.2f")) {
    look.islandAlpha = std::clamp(look.islandAlpha, 0.35f, 1.0f);
    appearanceChanged();
  }
  if (ImGui::SliderFloat("Glow", &look.glow, 0.25f, 1.4f, "%.2f")) {
    look.glow = std::clamp(look.glow, 0.25f, 1.4f);
    appearanceChanged();
  }
  if (ImGui::Checkbox("Compact", &look.compact)) appearanceChanged();
  if (ImGui::Button("Reset island order")) {
    // The order is set back to {0, 1, 2} and saved like any other change.
    look.islandOrder = {0, 1, 2};
    appearanceChanged();
  }
}

void App::drawBackgroundPictureChoice() {
  const AppearanceSettings& look = appearance();
  // With no picture set, the line says so instead of showing an empty path.
  mutedText(look.picture.empty() ? "No picture chosen." : look.picture.c_str());
  if (ImGui::Button("Choose background picture")) choosePicture(true);
  // The picker is drawn here only when it was opened for the background, so a picker opened for
  // the profile picture does not show in this section.
  if (pickerOpen_ && pickerForBackground_) drawPicturePicker(true);
  // The chooser's own error is shown only when the last choice was for the background; otherwise
  // the loaded picture's error is shown.
  const std::string& error = pickerForBackground_ && !pictureError_.empty() ? pictureError_ : backgroundPicture().error;
  if (!error.empty()) wrappedColored(kDangerColor, error);
}

// A path longer than the setting holds would be cut into another file's name, so it is refused.
void App::useBackgroundFile(const std::filesystem::path& path) {
  const std::string text = path.string();
  // On refusal the picker stays open and the settings are untouched, so another file can be
  // chosen.
  if (text.size() > kPictureMax) {
    pictureError_ = "That picture's path is too long.";
    return;
  }
  pictureError_.clear();
  pickerOpen_ = false;
  AppearanceSettings& look = appearance();
  look.picture = text;
  // Choosing a file also switches the background to Picture, and the picture is loaded before the
  // settings are saved.
  look.background = 2;
  loadBackgroundPicture(text);
  appearanceChanged();
}

}  // namespace halyx
