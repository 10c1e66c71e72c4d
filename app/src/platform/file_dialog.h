// file_dialog.h: the desktop's own "open file" dialog for choosing a picture, run as a separate
// program (zenity, else kdialog) with an argument vector, never through a shell.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace halyx {

// The picture file types this build can decode.
inline constexpr const char* kPicturePatterns[] = {"*.png", "*.jpg", "*.jpeg", "*.bmp", "*.gif"};

// True when the file name ends in one of kPicturePatterns' extensions, in any letter case.
bool hasPictureExtension(const std::filesystem::path& path);

// The argument vector that asks `program` ("zenity" or "kdialog", as found at `executable`) for
// one picture file under the window title `title`, starting in `startDir`; empty for any other
// program. The values go to the program as they are: no shell ever reads them.
std::vector<std::string> pictureDialogArguments(const std::string& program, const std::string& executable,
                                                const std::string& title, const std::filesystem::path& startDir);

// How a dialog ended: a chosen file that exists, nothing chosen, or no dialog program on this
// desktop (the caller offers its own picker then).
struct FileChoice {
  enum class Outcome { Chosen, Cancelled, NoDialog };
  Outcome outcome = Outcome::NoDialog;
  std::filesystem::path path;
};

// Shows the desktop's dialog and waits for it to close (the window stops drawing meanwhile, as
// with any modal dialog).
FileChoice choosePictureFile(const std::string& title);

}  // namespace halyx
