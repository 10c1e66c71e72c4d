// The e-mail step, the code part of the remote login check and the profile picture section as a
// person meets them, drawn headless from made-up Snapshots. Jobs are recorded by label.
#include "ui/app.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "appearance/appearance.h"
#include "appearance/pictures.h"
#include "support/temp_dir.h"
#include "support/ui_window.h"

// The stb image writer is declared here with C linkage rather than through its header; it writes
// an RGBA PNG and returns zero on failure, which writePicture checks.
extern "C" int stbi_write_png(const char* filename, int w, int h, int comp, const void* data, int stride);

namespace halyx {
namespace {

using EmailWindow = test::UiWindow;

// A fixed 32-character id shared by emailStep and remoteCheckWithCode; the tests only need it to
// be non-empty and the same in both places.
const std::string kEmailId = std::string(32, 'e');

// mia, unlocked, past the terms, with an e-mail id that is not verified yet.
Snapshot emailStep(bool bound) {
  // With bound false the step asks for an address and shows no "Confirm code"; with bound true it
  // shows the eight-digit code field instead, as the tests below rely on.
  Snapshot snapshot;
  snapshot.fileExists = true;
  snapshot.unlocked = true;
  snapshot.state.tos = 1;
  snapshot.state.identity.handle = "mia";
  snapshot.state.identity.emailId = kEmailId;
  snapshot.state.identity.emailBound = bound;
  return snapshot;
}

// Only the snapshot drives the step: setting emailVerified, with no click at all, removes the
// check and lets the main layout through.
TEST(EmailStep, StandsBeforeTheMainLayoutUntilTheCodeIsConfirmed) {
  EmailWindow w;
  w.snapshot = emailStep(true);
  w.ui.frames(2);
  EXPECT_TRUE(w.ui.find("Email check"));
  EXPECT_FALSE(w.ui.find("Messages"));
  w.snapshot.state.identity.emailVerified = true;
  w.ui.frames(2);
  EXPECT_FALSE(w.ui.find("Email check"));
}

TEST(EmailStep, SendsACodeOnlyToAValidAddress) {
  struct Case {
    std::string address;
    bool posts;
  };
  // Only the first address posts; the others lack a dot after the @, hold a colon in the name, or
  // hold two @ signs.
  const std::vector<Case> cases = {
      {"mia@example.org", true}, {"mia@exampleorg", false}, {"m:a@example.org", false}, {"a@@example.org", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EmailWindow w;
    w.snapshot = emailStep(false);
    w.ui.frames(2);
    EXPECT_FALSE(w.ui.find("Confirm code"));
    ASSERT_TRUE(w.ui.clickText("name@example.org"));
    w.ui.type(c.address);
    ASSERT_TRUE(w.ui.clickText("Send code"));
    // posted records labels only, so a refused address leaves it empty rather than holding a
    // failed job.
    EXPECT_EQ(w.posted, c.posts ? std::vector<std::string>{"Sending code"} : std::vector<std::string>{});
  }
}

TEST(EmailStep, ConfirmsOnlyEightDigitsAndEmptiesTheField) {
  struct Case {
    std::string typed;
    bool posts;
  };
  // Letters never reach the field: "1234abcd5678" leaves the eight digits.
  const std::vector<Case> cases = {{"1234567", false}, {"12345678", true}, {"1234abcd5678", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EmailWindow w;
    w.snapshot = emailStep(true);
    w.ui.frames(2);
    ASSERT_TRUE(w.ui.find("Enter the code from your email."));
    ASSERT_TRUE(w.ui.clickText("8 digits"));
    w.ui.type(c.typed);
    w.ui.frames();
    EXPECT_FALSE(w.ui.find("abcd"));
    ASSERT_TRUE(w.ui.clickText("Confirm code"));
    EXPECT_EQ(w.posted, c.posts ? std::vector<std::string>{"Checking code"} : std::vector<std::string>{});
    w.ui.frames();
    // This check only bites for the posting cases: a posted code must be cleared, while the
    // refused seven-digit code never holds "12345678".
    EXPECT_EQ(w.ui.count("12345678"), 0) << "the code never stays in the field once posted";
    if (!c.posts) {
      // A refused code stays in the field so it can be finished rather than retyped.
      EXPECT_TRUE(w.ui.find("1234567"));
    }
  }
}

TEST(EmailStep, OffersAnotherCodeAndAnotherAddressButNothingWhileBusy) {
  for (const bool busy : {false, true}) {
    SCOPED_TRACE(busy);
    EmailWindow w;
    w.snapshot = emailStep(true);
    // busy is a label string and an empty one means idle; any non-empty label disables both
    // buttons while the two messages still show.
    w.snapshot.busy = busy ? "Sending code" : "";
    w.snapshot.onboardingMessage = "A code was sent. The relay does not have the address.";
    w.snapshot.notice = "Too many codes. Wait and try again.";
    w.ui.frames(2);
    EXPECT_TRUE(w.ui.find("A code was sent."));
    EXPECT_TRUE(w.ui.find("Too many codes."));
    ASSERT_TRUE(w.ui.clickText("Send the code again"));
    ASSERT_TRUE(w.ui.clickText("Use a different email"));
    // When idle the two clicks post in click order: "Sending code" for the resend, then "Email"
    // for going back to the address.
    const std::vector<std::string> expected =
        busy ? std::vector<std::string>{} : std::vector<std::string>{"Sending code", "Email"};
    EXPECT_EQ(w.posted, expected);
  }
}

// A PC without a halyx after a PIN check that named an e-mail id.
Snapshot remoteCheckWithCode() {
  // Nothing else is set, so this is the state before any account is opened; pendingEmailId alone
  // is what makes the code field appear.
  Snapshot snapshot;
  snapshot.pendingEmailId = kEmailId;
  snapshot.onboardingMessage = "The PIN matches @mia on the relay. A code was sent to the email for this username.";
  return snapshot;
}

TEST(RemoteCheck, AsksForTheEmailCodeOnlyWhenTheRelayNamedAnId) {
  EmailWindow w;
  w.ui.frames(2);
  EXPECT_FALSE(w.ui.find("Email code"));
  w.snapshot = remoteCheckWithCode();
  w.ui.frames(2);
  ASSERT_TRUE(w.ui.find("Email code"));
  ASSERT_TRUE(w.ui.clickText("Confirm code"));
  // Confirming with an empty field posts nothing.
  EXPECT_TRUE(w.posted.empty()) << "no code typed";
  ASSERT_TRUE(w.ui.clickText("8 digits"));
  w.ui.type("87654321");
  ASSERT_TRUE(w.ui.clickText("Confirm code"));
  ASSERT_TRUE(w.ui.clickText("Send the code again"));
  EXPECT_EQ(w.posted, (std::vector<std::string>{"Checking code", "Sending code"}));
  w.ui.frames();
  // The typed code is cleared from the field once it has been posted.
  EXPECT_EQ(w.ui.count("87654321"), 0);
}

std::filesystem::path writePicture(const std::filesystem::path& path, int width, int height) {
  // The size is cast to size_t before multiplying so the product is not computed in int; every
  // channel of every pixel is 200 and the stride is one row of four-byte pixels.
  const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, 200);
  // EXPECT_NE records a failed write without stopping the test, and the path is returned so calls
  // can sit inline in a case table.
  EXPECT_NE(stbi_write_png(path.c_str(), width, height, 4, pixels.data(), width * 4), 0);
  return path;
}

// The profile section alone, as Settings draws it, with the file dialog answering `choice`.
struct ProfileWindow {
  // The lambdas capture this, so a ProfileWindow must stay where it was built for as long as it
  // draws; the tests keep it as a local.
  explicit ProfileWindow(FileChoice choice) {
    // The dialog answers the same choice on every call and counts the calls, so a test can check
    // that one click asks exactly once.
    w.app.routePictureDialog([this, choice] {
      ++dialogs;
      return choice;
    });
    w.snapshot = emailStep(false);
    w.snapshot.state.identity.emailVerified = true;
    // Only the profile section is drawn, in a fixed 800x600 window at the origin, with the account
    // verified so the full App layout is bypassed.
    w.ui.setDraw([this] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(800, 600));
      ImGui::Begin("settings");
      w.app.drawProfileSection(w.snapshot);
      ImGui::End();
    });
    w.ui.frames(2);
  }
  EmailWindow w;
  int dialogs = 0;
};

TEST(ProfileSection, AFileThatIsNoPictureShowsWhyAndPostsNothing) {
  test::TempDir dir;
  // The file holds plain text, so the .png name alone does not make it a picture.
  std::ofstream(dir.path() / "notes.png") << "not a picture";
  struct Case {
    FileChoice choice;
    std::string error;
    std::vector<std::string> posted;
  };
  // In order: a text file gives the "not a picture" message, a missing file gives the "could not
  // be opened" message, a cancel shows nothing, and a real 64x32 PNG posts the save.
  const std::vector<Case> cases = {
      {{FileChoice::Outcome::Chosen, dir.path() / "notes.png"}, "That file is not a picture this PC can open.", {}},
      {{FileChoice::Outcome::Chosen, dir.path() / "gone.png"}, "That picture could not be opened.", {}},
      {{FileChoice::Outcome::Cancelled, {}}, "", {}},
      {{FileChoice::Outcome::Chosen, writePicture(dir.path() / "me.png", 64, 32)}, "", {"Saving profile picture"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice.path.string());
    ProfileWindow p(c.choice);
    EXPECT_TRUE(p.w.ui.find("@mia"));
    ASSERT_TRUE(p.w.ui.clickText("Choose profile picture"));
    p.w.ui.frames();
    EXPECT_EQ(p.dialogs, 1);
    EXPECT_EQ(p.w.posted, c.posted);
    if (!c.error.empty()) {
      const auto shown = p.w.ui.find(c.error);
      ASSERT_TRUE(shown);
      // Each error is drawn in the danger colour, compared as the packed 32-bit value ImGui draws
      // with.
      EXPECT_EQ(shown->colour, ImGui::ColorConvertFloat4ToU32(kDangerColor));
    }
  }
}

TEST(ProfileSection, RemovePictureAppearsOnlyWithAPicture) {
  ProfileWindow p({FileChoice::Outcome::Cancelled, {}});
  EXPECT_FALSE(p.w.ui.find("Remove picture"));
  // Any stored avatar bytes are enough to make the remove button appear on the next frame.
  p.w.snapshot.state.avatar = Bytes(kAvatarBytes, 9);
  p.w.ui.frames();
  ASSERT_TRUE(p.w.ui.clickText("Remove picture"));
  EXPECT_EQ(p.w.posted, std::vector<std::string>{"Removing profile picture"});
}

TEST(ProfileSection, WithoutADesktopDialogAFolderPickerChoosesTheFile) {
  test::TempDir dir;
  const char* home = std::getenv("HOME");
  const std::string savedHome = home != nullptr ? home : "";
  // The folder picker starts from HOME, so HOME is pointed at the temporary directory here and set
  // back at the end of the test.
  setenv("HOME", dir.path().c_str(), 1);
  std::filesystem::create_directory(dir.path() / "photos");
  writePicture(dir.path() / "photos" / "face.png", 40, 40);
  std::ofstream(dir.path() / "photos" / "readme.txt") << "text";
  ProfileWindow p({FileChoice::Outcome::NoDialog, {}});
  ASSERT_TRUE(p.w.ui.clickText("Choose profile picture"));
  // Folders are listed with a trailing slash, and clicking one opens it.
  ASSERT_TRUE(p.w.ui.clickText("photos/"));
  p.w.ui.frames();
  EXPECT_FALSE(p.w.ui.find("readme.txt")) << "only pictures and folders are listed";
  ASSERT_TRUE(p.w.ui.clickText("face.png"));
  EXPECT_EQ(p.w.posted, std::vector<std::string>{"Saving profile picture"});
  setenv("HOME", savedHome.c_str(), 1);
}

// Hands out texture ids 1, 2, 3 ... and forgets them all at the end of the test.
struct CountingTextures {
  int made = 0;
  // Ids start at 1 because made is pre-incremented, so made equals the number of textures created
  // and no id is the null texture; releasing does nothing.
  CountingTextures() {
    setTextureMaker(TextureMaker{
        [this](const RgbaImage&) { return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(++made)); },
        [](ImTextureID) {}});
  }
  // Releasing the cached picture textures in the destructor stops textures made with this counter
  // from carrying into later tests.
  ~CountingTextures() { releasePictureTextures(); }
};

TEST(Avatars, ShowThePictureTheRelayHasForANameElseTheLetteredDisc) {
  CountingTextures textures;
  EmailWindow w;
  w.snapshot = emailStep(false);
  // With emailId cleared the contact list, not the e-mail step, is drawn, as the find("ada") check
  // confirms.
  w.snapshot.state.identity.emailId.clear();
  for (const std::string name : {"zed", "ada"}) {
    Contact contact;
    contact.handle = name;
    w.snapshot.state.contacts.push_back(contact);
  }
  const Bytes picture(kAvatarBytes, 77);
  w.snapshot.avatars["zed"] = picture;
  w.ui.frames(2);
  ASSERT_TRUE(w.ui.find("ada"));
  // ada has no picture and is drawn without making a texture, so the count stays at one.
  EXPECT_EQ(textures.made, 1) << "one texture, for the one name with a picture";
  // avatarTexture looks up the texture that drawing made for zed's bytes, and the harness checks
  // that this exact texture was drawn.
  EXPECT_TRUE(w.ui.drewTexture(avatarTexture("zed", picture)));
}

}  // namespace
}  // namespace halyx
