// profile_section.cpp: the top of Settings: who this account is, with its picture, and choosing
// or removing that picture. The desktop's file dialog picks the file when there is one; else a
// small folder browser here does.
#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "appearance/appearance.h"
#include "appearance/pictures.h"
#include "platform/file_dialog.h"
#include "ui/app.h"
#include "ui/avatar.h"
#include "ui/widgets.h"

namespace halyx {
namespace {

// More entries than this in one folder are not listed; typing the path still works.
constexpr std::size_t kPickerEntries = 400;

std::filesystem::path startFolder() {
  const char* home = std::getenv("HOME");
  return home != nullptr && *home != '\0' ? std::filesystem::path(home) : std::filesystem::path("/");
}

// The sub-folders and picture files of `folder`, folders first, each group by name; hidden
// entries and anything unreadable are left out.
std::vector<App::PickerEntry> listPictureFolder(const std::filesystem::path& folder) {
  std::vector<App::PickerEntry> entries;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    std::error_code kind;
    const bool folderEntry = it->is_directory(kind);
    if (!folderEntry && !(it->is_regular_file(kind) && hasPictureExtension(it->path()))) continue;
    entries.push_back({name, folderEntry});
    if (entries.size() == kPickerEntries) break;
  }
  std::sort(entries.begin(), entries.end(), [](const App::PickerEntry& a, const App::PickerEntry& b) {
    return a.folder != b.folder ? a.folder : a.name < b.name;
  });
  return entries;
}

}  // namespace

void App::routePictureDialog(std::function<FileChoice()> dialog) { pictureDialog_ = std::move(dialog); }

void App::drawProfileSection(const Snapshot& snapshot) {
  const AccountState& state = snapshot.state;
  const bool idle = snapshot.busy.empty();
  const float s = effectiveScale();
  ImGui::PushFont(uiFonts().heading != nullptr ? uiFonts().heading : ImGui::GetFont());
  ImGui::TextUnformatted("You");
  ImGui::PopFont();
  drawAvatarPicture(state.identity.handle, state.avatar, 48.0f * s);
  ImGui::SameLine();
  ImGui::Text("@%s", state.identity.handle.c_str());
  mutedText("People see this picture on posts and in Messages.");
  if (primaryButton("Choose profile picture", idle, false)) choosePicture(false);
  if (state.avatar.size() == kAvatarBytes) {
    ImGui::BeginDisabled(!idle);
    if (ImGui::Button("Remove picture")) {
      post("Removing profile picture", [](Core& core) { core.removeProfilePicture(); });
    }
    ImGui::EndDisabled();
  }
  mutedText("PNG, JPG, BMP, or GIF.");
  if (pickerOpen_ && !pickerForBackground_) drawPicturePicker(idle);
  if (!pictureError_.empty() && !pickerForBackground_) wrappedColored(kDangerColor, pictureError_);
}

void App::choosePicture(bool background) {
  pickerForBackground_ = background;
  const char* title = background ? "Choose background picture" : "Choose profile picture";
  const FileChoice choice = pictureDialog_ ? pictureDialog_() : choosePictureFile(title);
  switch (choice.outcome) {
    case FileChoice::Outcome::Chosen: usePictureFile(choice.path); break;
    case FileChoice::Outcome::Cancelled: break;
    case FileChoice::Outcome::NoDialog:
      pickerOpen_ = true;
      if (pickerFolder_.empty()) pickerFolder_ = startFolder();
      pickerEntries_ = listPictureFolder(pickerFolder_);
      break;
  }
}

// Converts the file into the 32 × 32 picture and posts it; a file that cannot be converted
// stays here as pictureError and nothing is posted.
void App::usePictureFile(const std::filesystem::path& path) {
  if (pickerForBackground_) {
    useBackgroundFile(path);
    return;
  }
  AvatarFromFile converted = loadAvatarFromFile(path);
  if (!converted.error.empty()) {
    pictureError_ = converted.error;
    return;
  }
  pictureError_.clear();
  pickerOpen_ = false;
  auto picture = std::make_shared<Bytes>(std::move(converted.avatar));
  post("Saving profile picture", [picture](Core& core) { core.setProfilePicture(*picture); });
}

void App::drawPicturePicker(bool idle) {
  const float s = effectiveScale();
  mutedText(pickerFolder_.string().c_str());
  std::filesystem::path next;
  ImGui::BeginChild("picture-picker", ImVec2(0, 180.0f * s), true);
  if (pickerFolder_.has_parent_path() && pickerFolder_ != pickerFolder_.root_path()) {
    if (ImGui::Selectable("..")) next = pickerFolder_.parent_path();
  }
  for (const App::PickerEntry& entry : pickerEntries_) {
    const std::string label = entry.folder ? entry.name + "/" : entry.name;
    if (!ImGui::Selectable(label.c_str())) continue;
    if (entry.folder) {
      next = pickerFolder_ / entry.name;
    } else if (idle) {
      usePictureFile(pickerFolder_ / entry.name);
    }
  }
  ImGui::EndChild();
  if (ImGui::Button("Cancel")) pickerOpen_ = false;
  if (next.empty()) return;
  pickerFolder_ = next;
  pickerEntries_ = listPictureFolder(pickerFolder_);
}

}  // namespace halyx
