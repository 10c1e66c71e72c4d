// The desktop file dialog's command: one argument per value, whatever the values hold, and the
// picture types this build decodes.
#include "platform/file_dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halyx {
namespace {

// Shell metacharacters in the folder must reach the dialog program untouched, inside a single
// argument. The folder gets a trailing slash, and the filter lists the accepted extensions.
TEST(PictureDialog, PassesEveryValueAsOneArgumentWithoutAShell) {
  const std::string folder = "/home/mia/it's $(rm -rf ~); `x`";
  const std::vector<std::string> zenity = pictureDialogArguments("zenity", "/usr/bin/zenity", "Choose profile picture", folder);
  EXPECT_EQ(zenity, (std::vector<std::string>{"/usr/bin/zenity", "--file-selection", "--title=Choose profile picture",
                                              "--filename=" + folder + "/",
                                              "--file-filter=Pictures | *.png *.jpg *.jpeg *.bmp *.gif"}));
  // The second program takes the title and the start folder as separate arguments and puts the
  // pattern before the label.
  const std::vector<std::string> kdialog = pictureDialogArguments("kdialog", "/usr/bin/kdialog", "Choose profile picture", folder);
  EXPECT_EQ(kdialog, (std::vector<std::string>{"/usr/bin/kdialog", "--title", "Choose profile picture", "--getopenfilename",
                                               folder + "/", "*.png *.jpg *.jpeg *.bmp *.gif|Pictures"}));
  // A program name outside the two known ones gives no command at all.
  EXPECT_TRUE(pictureDialogArguments("sh", "/bin/sh", "x", "/tmp").empty());
}

// Matching ignores case and looks only at the last extension, so a.png.exe and a bare png are
// refused, as are TIFF files.
TEST(PictureDialog, OffersOnlyPicturesThisBuildDecodes) {
  struct Case {
    std::string name;
    bool picture;
  };
  const std::vector<Case> cases = {{"a.png", true},  {"a.JPG", true},  {"a.jpeg", true}, {"a.bmp", true},
                                   {"a.Gif", true},  {"a.tif", false}, {"a.tiff", false}, {"a.txt", false},
                                   {"png", false},   {"a.png.exe", false}};
  for (const auto& [name, picture] : cases) EXPECT_EQ(hasPictureExtension(name), picture) << name;
}

}  // namespace
}  // namespace halyx
