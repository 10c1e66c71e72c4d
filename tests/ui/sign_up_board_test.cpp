// The board part of the sign-up screen: building the board image once the username and PIN are
// good, and the boot-drive watch that copies the image onto each newly appeared boot drive once,
// and again 1.5 seconds after a failed copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/core.h"
#include "support/offline_config.h"
#include "support/temp_dir.h"
#include "support/thrown.h"
#include "support/ui_window.h"
#include "ui/app.h"

namespace halyx {
namespace {

namespace fs = std::filesystem;

// The sign-up tab with the board option on; jobs are kept to be run by the test, and the boot
// drive is there exactly while `drive` is set.
struct BoardSignUp {
  test::UiWindow w;
  std::vector<std::function<void(Core&)>> jobs;
  bool drive = false;

  BoardSignUp() {
    w.app.routeJobs([this](std::string label, std::function<void(Core&)> run) {
      w.posted.push_back(std::move(label));
      jobs.push_back(std::move(run));
    });
    w.app.routeBootDrive([this] { return drive ? fs::path("/media/user/RP2350") : fs::path(); });
    w.ui.frames();
    EXPECT_TRUE(w.ui.clickText("Sign up"));
    EXPECT_TRUE(w.ui.clickText("Use a verification board"));
  }

  void fill(const std::string& username, const std::string& pin) {
    EXPECT_TRUE(w.ui.clickText("a-z, 0-9, _"));
    w.ui.type(username);
    w.ui.pressKey(ImGuiKey_Tab);
    w.ui.type(pin);
    w.ui.frames();
  }
};

TEST(SignUpBoard, BuildsFirmwareOnlyForAGoodUsernameAndPin) {
  struct Case {
    const char* username;
    const char* pin;
    bool posts;
  };
  const Case cases[] = {{"", "", false}, {"ada", "1234567", false}, {"A!", "12345678", false}, {"ada", "12345678", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.username) + " / " + c.pin);
    BoardSignUp screen;
    EXPECT_TRUE(screen.w.ui.find("Build firmware once for this account. That file is never built again."));
    screen.fill(c.username, c.pin);
    ASSERT_TRUE(screen.w.ui.clickText("Build firmware"));
    EXPECT_EQ(screen.w.posted, c.posts ? std::vector<std::string>{"Building firmware"} : std::vector<std::string>{});
  }
}

TEST(SignUpBoard, CopiesOncePerDriveAndRetriesAFailedCopyAfterAPause) {
  BoardSignUp screen;
  screen.w.snapshot.firmwareSlotReady = true;
  screen.w.snapshot.firmwareSlotText = "/data/HalyxDM/firmware/a.uf2";
  screen.w.ui.frames(3);
  EXPECT_TRUE(screen.w.ui.find("Waiting for the RP2350 drive."));
  EXPECT_TRUE(screen.w.posted.empty()) << "no drive, no copy";

  screen.drive = true;
  screen.w.ui.frames(5);
  ASSERT_EQ(screen.w.posted, std::vector<std::string>{"Copying firmware to the board"});

  // The copy fails (this profile has no image), and the same drive is tried again 1.5 s later.
  test::TempDir dir;
  Core core(test::offlineConfig(dir.path() / "profile"));
  EXPECT_EQ(test::thrownMessage([&] { screen.jobs.back()(core); }), "build the firmware first");
  screen.w.ui.frames(30);
  EXPECT_EQ(screen.w.posted.size(), 1u) << "not before the pause";
  screen.w.ui.frames(120);
  EXPECT_EQ(screen.w.posted.size(), 2u) << "again after it";
  screen.w.ui.frames(120);
  EXPECT_EQ(screen.w.posted.size(), 2u) << "nothing new while that copy runs";

  // A board that answers for the image ends the watch.
  screen.w.snapshot.firmwareSlotDeviceReady = true;
  EXPECT_FALSE(test::thrownMessage([&] { screen.jobs.back()(core); }).empty());
  screen.drive = false;
  screen.w.ui.frames(3);
  screen.drive = true;
  screen.w.ui.frames(200);
  EXPECT_EQ(screen.w.posted.size(), 2u);
  EXPECT_TRUE(screen.w.ui.find("The board is connected. Its light blinks green when it is ready."));
  EXPECT_TRUE(screen.w.ui.find("The board is ready, so this account will require it to unlock."));
}

TEST(SignUpBoard, ADriveThatComesBackGetsTheImageAgain) {
  BoardSignUp screen;
  screen.w.snapshot.firmwareSlotReady = true;
  test::TempDir dir;
  Core core(test::offlineConfig(dir.path() / "profile"));
  for (int appearance = 1; appearance <= 3; ++appearance) {
    screen.drive = true;
    screen.w.ui.frames(5);
    EXPECT_EQ(screen.w.posted.size(), static_cast<std::size_t>(appearance));
    EXPECT_FALSE(test::thrownMessage([&] { screen.jobs.back()(core); }).empty());
    screen.drive = false;
    screen.w.ui.frames(120);
  }
}

}  // namespace
}  // namespace halyx
