// The App's screens as a person meets them: drawn headless from made-up Snapshots, driven with the
// mouse and keyboard, with the jobs they post recorded instead of run.
#include "ui/app.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "appearance/appearance.h"
#include "main/frame_signature.h"
#include "support/ui_harness.h"
#include "support/ui_window.h"
#include "ui/frame.h"

namespace halyx {
namespace {

using Window = test::UiWindow;

Snapshot signedOut() { return Snapshot{}; }

Snapshot lockedFile() {
  Snapshot snapshot;
  snapshot.fileExists = true;
  snapshot.fileHasPin = true;
  return snapshot;
}

Snapshot unlockedAccount() {
  Snapshot snapshot;
  snapshot.fileExists = true;
  snapshot.unlocked = true;
  snapshot.state.tos = 1;
  snapshot.state.identity.handle = "alice";
  return snapshot;
}

// Each row is checked on its own, and the rows show the precedence: a pending link beats the lock,
// logging out beats a pending link, and terms come before the email step.
TEST(ScreenSelection, FirstMatchingRuleWins) {
  struct Case {
    const char* what;
    Snapshot snapshot;
    bool loggingOut;
    Screen screen;
  };
  Snapshot link = unlockedAccount();
  link.linkPending = true;
  Snapshot lockedLink = signedOut();
  lockedLink.linkPending = true;
  Snapshot noTerms = unlockedAccount();
  noTerms.state.tos = 0;
  Snapshot email = unlockedAccount();
  // A 32-character emailId with emailVerified still false is the "email pending" case and expects
  // EmailEnroll. Setting emailVerified on the copy below moves it on to Islands.
  email.state.identity.emailId = std::string(32, 'a');
  Snapshot verified = email;
  verified.state.identity.emailVerified = true;
  Snapshot noTermsAndEmail = email;
  // A tos of -1 with an email still pending expects Terms, so the terms check is made before the
  // email check. Only tos 1 reaches Islands in these cases.
  noTermsAndEmail.state.tos = -1;
  const std::vector<Case> cases = {
      {"pending link", link, false, Screen::LinkWait},
      {"pending link while locked", lockedLink, false, Screen::LinkWait},
      {"pending link, logging out", link, true, Screen::Gate},
      {"locked", signedOut(), false, Screen::Gate},
      {"logging out", unlockedAccount(), true, Screen::Gate},
      {"terms not accepted", noTerms, false, Screen::Terms},
      {"terms before email", noTermsAndEmail, false, Screen::Terms},
      {"email pending", email, false, Screen::EmailEnroll},
      {"email verified", verified, false, Screen::Islands},
      {"main", unlockedAccount(), false, Screen::Islands},
  };
  // The `what` text is streamed into each failure, so a wrong row names its own case.
  for (const Case& c : cases) EXPECT_EQ(pickScreen(c.snapshot, c.loggingOut), c.screen) << c.what;
}

// The second argument gates only the "Connecting" text. A busy label is returned either way.
// "Connecting" needs the flag, an enabled relay, and neither tlsInfo nor lastError set.
TEST(Overlay, ShowsTheJobOrConnectingOnlyWhileTheRelayIsInUse) {
  Snapshot busy = signedOut();
  busy.busy = "Unlocking";
  // A job label comes back as it stands, even with no relay and the flag false.
  EXPECT_EQ(overlayText(busy, false), "Unlocking");
  Snapshot main = unlockedAccount();
  EXPECT_EQ(overlayText(main, true), "") << "no relay configured: nothing to wait for";
  // relays is indexed by RelayKind cast to int. Enabling the relay is what turns an idle main
  // screen into "Connecting".
  main.relays[static_cast<int>(RelayKind::Duz)].enabled = true;
  EXPECT_EQ(overlayText(main, true), "Connecting");
  EXPECT_EQ(overlayText(main, false), "");
  // Any non-empty tlsInfo ends "Connecting".
  main.relays[static_cast<int>(RelayKind::Duz)].tlsInfo = "TLSv1.3 TLS_AES_256_GCM_SHA384";
  EXPECT_EQ(overlayText(main, true), "");
  main.relays[static_cast<int>(RelayKind::Duz)].tlsInfo = "";
  // A lastError ends it too, so a relay that fails does not leave the overlay up.
  main.relays[static_cast<int>(RelayKind::Duz)].lastError = "relay unreachable";
  EXPECT_EQ(overlayText(main, true), "");
}

// Fills the sign-up form: the username through its hint, then Tab to the PIN and the email.
void fillSignUp(Window& w, const std::string& username, const std::string& pin,
                const std::string& email) {
  // Starts from the signed-out screen and draws one frame, so that the tab labels exist before
  // they are clicked.
  w.snapshot = signedOut();
  w.ui.frames();
  ASSERT_TRUE(w.ui.clickText("Sign up"));
  // The username field is reached by clicking its hint text, which is drawn while the field is
  // empty.
  ASSERT_TRUE(w.ui.clickText("a-z, 0-9, _"));
  w.ui.type(username);
  // Tab moves the focus in form order: username, then PIN, then email.
  w.ui.pressKey(ImGuiKey_Tab);
  w.ui.type(pin);
  w.ui.pressKey(ImGuiKey_Tab);
  w.ui.type(email);
  // The terms box is ticked in every case, so only the three field values decide whether Create
  // account posts.
  ASSERT_TRUE(w.ui.clickText("I agree to the terms"));
}

TEST(SignUpScreen, CreatesTheAccountOnlyFromValidInput) {
  struct Case {
    std::string username, pin, email;
    bool posts;
    const char* warning;
  };
  const std::vector<Case> cases = {
      {"alice", "12345678", "alice@mail.example", true, nullptr},
      {"Alice", "12345678", "alice@mail.example", false, "Use 3-24 characters: a-z, 0-9, _"},
      {"alice", "1234567", "alice@mail.example", false, "Use at least 8 characters"},
      {"alice", "12345678", "alice@mailexample", false, "Enter an email address"},
      {"alice", "12345678", "a:ice@mail.example", false, "Enter an email address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.username + " / " + c.pin + " / " + c.email);
    Window w;
    fillSignUp(w, c.username, c.pin, c.email);
    if (c.warning != nullptr) {
      EXPECT_TRUE(w.ui.find(c.warning)) << c.warning;
    }
    // The PIN is masked with one '*' per character, so an 8-character PIN shows as exactly
    // "********". The 7-character case expects none.
    EXPECT_EQ(w.ui.count("********"), c.pin.size() >= 8 ? 1 : 0);
    ASSERT_TRUE(w.ui.clickText("Create account"));
    // posted records the labels of the jobs in order instead of running them, so an invalid form
    // must leave it empty.
    EXPECT_EQ(w.posted, c.posts ? std::vector<std::string>{"Creating account"}
                                : std::vector<std::string>{});
    // One more frame, so the screen draws its state after the post.
    w.ui.frames();
    if (c.posts) {
      EXPECT_EQ(w.ui.count("*"), 0) << "the PIN field is emptied once posted";
    }
  }
}

TEST(SignUpScreen, CannotCreateWhileAJobRuns) {
  Window w;
  fillSignUp(w, "alice", "12345678", "alice@mail.example");
  // A busy label in the snapshot blocks the button even though every field is valid.
  w.snapshot.busy = "Checking PIN";
  w.ui.frames();
  ASSERT_TRUE(w.ui.clickText("Create account"));
  EXPECT_TRUE(w.posted.empty());
}

TEST(Unlock, EnterWithALongEnoughPinUnlocksAndEmptiesTheField) {
  Window w;
  w.snapshot = lockedFile();
  w.ui.frames(2);
  w.ui.type("1234567");  // the PIN field has the focus from the start
  EXPECT_EQ(w.ui.count("*******"), 1);
  // Enter with seven characters posts nothing, and clicking Unlock afterwards posts nothing
  // either.
  w.ui.pressKey(ImGuiKey_Enter);
  ASSERT_TRUE(w.ui.clickText("Unlock"));
  EXPECT_TRUE(w.posted.empty()) << "7 characters are not a PIN";

  // A fresh window, so nothing typed or posted above carries over.
  Window ten;
  ten.snapshot = lockedFile();
  ten.ui.frames(2);
  ten.ui.type("0123456789");
  EXPECT_EQ(ten.ui.count("**********"), 1);
  ten.ui.pressKey(ImGuiKey_Enter);
  // Enter alone submits once the PIN has at least 8 characters; ten here.
  EXPECT_EQ(ten.posted, std::vector<std::string>{"Unlocking"});
  ten.ui.frames(2);
  // After the post the field is cleared, so no masked characters remain.
  EXPECT_EQ(ten.ui.count("*"), 0);
}

TEST(Unlock, WaitsForTheBoardTheFileNeeds) {
  Window w;
  w.snapshot = lockedFile();
  // A file that needs the verification device: deviceStatus is shown as given. While deviceMatches
  // is false, even a valid PIN with Enter posts nothing.
  w.snapshot.fileHasVerifier = true;
  w.snapshot.deviceStatus = "Insert the verification device.";
  w.ui.frames(2);
  w.ui.type("0123456789");
  w.ui.pressKey(ImGuiKey_Enter);
  EXPECT_TRUE(w.posted.empty());
  EXPECT_TRUE(w.ui.find("Insert the verification device."));
  // Once the device matches, the PIN typed earlier is still in the field, and Unlock posts after a
  // single frame.
  w.snapshot.deviceMatches = true;
  w.ui.frames();
  ASSERT_TRUE(w.ui.clickText("Unlock"));
  EXPECT_EQ(w.posted, std::vector<std::string>{"Unlocking"});
}

TEST(RemoteCheck, NeedsAValidUsernameAndAnEightCharacterPin) {
  struct Case {
    std::string username, pin;
    bool posts;
  };
  const std::vector<Case> cases = {
      {"alice", "1234567", false}, {"al", "12345678", false}, {"alice", "12345678", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.username + " / " + c.pin);
    Window w;
    w.snapshot = signedOut();
    w.ui.frames();
    // The check form belongs to the signed-out screen that shows this line. Asserting it first
    // makes a layout change fail here, not at a click that finds nothing.
    ASSERT_TRUE(w.ui.find("This PC has no halyx."));
    ASSERT_TRUE(w.ui.clickText("a-z, 0-9, _"));
    w.ui.type(c.username);
    w.ui.pressKey(ImGuiKey_Tab);
    w.ui.type(c.pin);
    ASSERT_TRUE(w.ui.clickText("Check"));
    EXPECT_EQ(w.posted, c.posts ? std::vector<std::string>{"Checking PIN"}
                                : std::vector<std::string>{});
  }
}

TEST(StartOver, SetsTheHalyxAsideAndOpensSignUp) {
  Window w;
  w.snapshot = lockedFile();
  w.ui.frames();
  ASSERT_TRUE(w.ui.clickText("Forgot PIN"));
  ASSERT_TRUE(w.ui.clickText("Start over on this PC"));
  // Start over needs the acknowledgement box; the first click without it posts nothing.
  EXPECT_TRUE(w.posted.empty()) << "the box is not ticked";
  ASSERT_TRUE(w.ui.clickText("I understand my old messages stay locked"));
  ASSERT_TRUE(w.ui.clickText("Start over on this PC"));
  EXPECT_EQ(w.posted, std::vector<std::string>{"Setting the old halyx aside"});
  // The snapshot as the job leaves it: signed out, with an onboardingMessage. The screen is
  // expected to open on the Sign up tab and show that message.
  w.snapshot = signedOut();
  w.snapshot.onboardingMessage = "The old halyx was set aside as halyx.json.1234.";
  w.ui.frames();
  EXPECT_TRUE(w.ui.find("Create account")) << "the Sign up tab is open";
  EXPECT_TRUE(w.ui.find("The old halyx was set aside"));
}

TEST(Terms, AgreeingNeedsTheBox) {
  Window w;
  w.snapshot = unlockedAccount();
  w.snapshot.state.tos = 0;
  w.ui.frames();
  EXPECT_TRUE(w.ui.find("Halyx DM terms"));
  ASSERT_TRUE(w.ui.clickText("I agree"));
  EXPECT_TRUE(w.posted.empty());
  ASSERT_TRUE(w.ui.clickText("I agree to the terms"));
  ASSERT_TRUE(w.ui.clickText("I agree"));
  EXPECT_EQ(w.posted, std::vector<std::string>{"Saving agreement"});
}

TEST(Rail, CompactBelow860PixelsShowsNoAccountOrRelayStatus) {
  struct Case {
    float width;
    bool compact;
  };
  // 859 is one pixel under the 860 limit in the test name; 1280 is well above it.
  for (const Case c : {Case{1280, false}, Case{859, true}}) {
    SCOPED_TRACE(c.width);
    Window w(c.width, 800);
    w.snapshot = unlockedAccount();
    // One alert, so that the full rail has a badge "1" to draw.
    w.snapshot.state.alerts = {Alert{1, "warn", "one"}};
    w.ui.frames(2);
    EXPECT_EQ(w.ui.find("@alice").has_value(), !c.compact);
    EXPECT_EQ(w.ui.find("Offline").has_value(), !c.compact);
    bool badge = false;
    // The badge is looked for as any drawn text that is exactly "1".
    for (const auto& text : w.ui.texts()) badge = badge || text.text == "1";
    EXPECT_EQ(badge, !c.compact);
  }
}

// The number drawn on the Alerts row of the rail, or -1.
int alertsBadgeShown(const test::UiHarness& ui) {
  // A text counts as the badge when it overlaps the Alerts label vertically, starts right of it
  // and is all digits; the first match is parsed. Example: label at y 100-116 ending at x 80, text
  // "2" at y 102-114 from x 150, returns 2.
  const auto row = ui.find("Alerts");
  if (!row) return -1;
  for (const auto& text : ui.texts()) {
    // Two boxes share a row when each one's top lies above the other's bottom.
    const bool sameRow = text.min.y < row->max.y && text.max.y > row->min.y;
    if (sameRow && text.min.x > row->max.x && !text.text.empty() &&
        text.text.find_first_not_of("0123456789") == std::string::npos) {
      return std::stoi(text.text);
    }
  }
  return -1;
}

TEST(Rail, AlertsBadgeCountsDangerAlertsElseAll) {
  Window w;
  w.snapshot = unlockedAccount();
  for (int i = 0; i < 10; ++i) {
    // Two danger alerts among ten. While any danger alert exists, the badge counts only those.
    w.snapshot.state.alerts.push_back(Alert{i, i < 2 ? "danger" : "info", "alert"});
  }
  w.ui.frames(2);
  EXPECT_EQ(alertsBadgeShown(w.ui), 2);
  // With no danger alert left, the badge counts all ten.
  for (Alert& alert : w.snapshot.state.alerts) alert.level = "note";
  w.ui.frames();
  EXPECT_EQ(alertsBadgeShown(w.ui), 10);
  w.snapshot.state.alerts.clear();
  w.ui.frames();
  // With no alerts no badge is drawn, and the helper returns -1.
  EXPECT_EQ(alertsBadgeShown(w.ui), -1);
}

TEST(Rail, ShowsTheRunningJobAndTheRelayState) {
  Window w;
  w.snapshot = unlockedAccount();
  auto& relay = w.snapshot.relays[static_cast<int>(RelayKind::Duz)];
  relay.enabled = true;
  // An enabled relay with tlsInfo and pinned set is expected to show "Sealed" and "pinned" on the
  // rail.
  relay.tlsInfo = "TLSv1.3 TLS_AES_256_GCM_SHA384";
  relay.pinned = true;
  w.snapshot.busy = "Sending";
  w.ui.frames(2);
  EXPECT_TRUE(w.ui.find("Sealed"));
  EXPECT_TRUE(w.ui.find("pinned"));
  EXPECT_TRUE(w.ui.find("Sending..."));
  EXPECT_EQ(w.ui.count("Sending"), 2) << "the rail and the overlay";
}

TEST(Rail, PagesChangeAndTheFriendsPaneShowsOnlyOnMessages) {
  Window w;
  w.snapshot = unlockedAccount();
  // A danger alert, so the Alerts page has an entry to list.
  w.snapshot.state.alerts = {Alert{0, "danger", "Key changed for bob"}};
  w.ui.frames(2);
  EXPECT_TRUE(w.ui.find("Friends"));
  ASSERT_TRUE(w.ui.clickText("Alerts"));
  w.ui.frames();
  // page() reports the page picked on the rail, and the Friends pane goes with the Messages page.
  EXPECT_EQ(w.app.page(), Page::Alerts);
  EXPECT_FALSE(w.ui.find("Friends"));
  EXPECT_TRUE(w.ui.find("Key changes and new devices show up here."));
  EXPECT_TRUE(w.ui.find("Key changed for bob"));
}

// How many of `count` frames, 1/60 s apart, the window would present: those whose picture differs
// from the one before, as the frame loop compares them.
int presentedFrames(Window& w, int count) {
  // frameSignature reads the current ImGui draw data with fixed arguments, so two frames with the
  // same picture give the same value.
  const auto signature = [] { return frameSignature(*ImGui::GetDrawData(), 1280, 860, false); };
  // A first frame gives the baseline. After that only changes against the last counted picture
  // count, as in the frame loop. Example: signatures A, A, B, B, C give 2.
  w.ui.frames();
  std::uint64_t shown = signature();
  int presented = 0;
  for (int i = 0; i < count; ++i) {
    w.ui.frames();
    // An unchanged picture would not be presented, so it is not counted.
    if (signature() == shown) continue;
    shown = signature();
    ++presented;
  }
  return presented;
}

// An untouched main layout draws the same picture every frame; the pulse of the pane outlines
// and the overlay's dots move only while something happens and motion is on, and then at most
// 30 times a second.
TEST(Islands, AnUntouchedWindowPresentsNothingAndAnimationsStayAt30PerSecond) {
  // least and most bound the presented frames over 60 frames, one second. A job or a connection
  // must move the picture 20 to 30 times, and a hovered grip at least 5 times.
  struct Case {
    const char* name;
    bool motion;
    std::string busy;
    bool connecting;
    bool hoverGrip;
    int least;
    int most;
  };
  const std::vector<Case> cases = {
      {"idle, motion on", true, "", false, false, 0, 0},
      {"idle, motion off", false, "", false, false, 0, 0},
      {"a job, motion off", false, "Sending", false, false, 0, 0},
      {"connecting, motion off", false, "", true, false, 0, 0},
      {"grip under the mouse, motion off", false, "", false, true, 0, 0},
      {"a job, motion on", true, "Sending", false, false, 20, 30},
      {"connecting, motion on", true, "", true, false, 20, 30},
      {"grip under the mouse, motion on", true, "", false, true, 5, 30},
  };
  for (const auto& c : cases) {
    Window w;
    // appearance() is global and shared by every window, so motion is set per case before the
    // window draws.
    appearance().motion = c.motion;
    w.snapshot = unlockedAccount();
    w.snapshot.busy = c.busy;
    w.snapshot.relays[static_cast<int>(RelayKind::Duz)].enabled = c.connecting;
    w.ui.frames(2);
    if (c.hoverGrip) {
      const auto grip = w.ui.find("Rail");
      ASSERT_TRUE(grip) << c.name;
      w.ui.moveMouse(grip->centre());
    } else {
      // The mouse is parked outside the window, so nothing is hovered.
      w.ui.moveMouse(ImVec2(-100, -100));
    }
    // Two frames to settle the hover state before counting starts.
    w.ui.frames(2);
    const int presented = presentedFrames(w, 60);
    EXPECT_GE(presented, c.least) << c.name;
    EXPECT_LE(presented, c.most) << c.name;
  }
}

// Once the mouse leaves the grip the outlines stop where they were: the next frames are the same.
TEST(Islands, ThePulseStopsWhenNothingHappensAnyMore) {
  Window w;
  appearance().motion = true;
  w.snapshot = unlockedAccount();
  w.ui.frames(2);
  const auto grip = w.ui.find("Rail");
  ASSERT_TRUE(grip);
  w.ui.moveMouse(grip->centre());
  EXPECT_GT(presentedFrames(w, 30), 0);
  w.ui.moveMouse(ImVec2(-100, -100));
  // Two frames for the hover to end, then 60 frames must bring no change at all.
  w.ui.frames(2);
  EXPECT_EQ(presentedFrames(w, 60), 0);
}

TEST(Islands, DraggingTheRailOntoThePagePaneSwapsThemAndKeepsTheOrder) {
  Window w;
  w.snapshot = unlockedAccount();
  w.ui.frames(2);
  const auto rail = w.ui.find("Rail");
  ASSERT_TRUE(rail);
  // The page pane's grip shows "Messages" right of the rail's own "Messages" item.
  ImVec2 target(0, 0);
  // target starts at x 0 and ends on the rightmost "Messages" text, the page pane's grip.
  for (const auto& text : w.ui.texts()) {
    if (text.text == "Messages" && text.min.x > target.x) target = text.centre();
  }
  // At least 300 pixels right of the rail, so the drop lands on the page pane and not on the rail
  // itself.
  ASSERT_GT(target.x, rail->max.x + 300);
  w.ui.drag(rail->centre(), target);
  w.ui.frames(30);
  // The swap is expected to leave islandOrder as 2,1,0 and to save it as "islands=2,1,0" in
  // appearance.txt under the window's home folder.
  EXPECT_EQ(appearance().islandOrder, (std::array<int, 3>{2, 1, 0}));
  std::ifstream file(w.home.dir.path() / "HalyxDM" / "appearance.txt");
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("islands=2,1,0\n"), std::string::npos) << text.str();
  const auto movedRail = w.ui.find("Rail");
  ASSERT_TRUE(movedRail);
  // The rail's left edge now lies right of the Friends pane.
  EXPECT_GT(movedRail->min.x, w.ui.find("Friends")->min.x) << "the rail now sits on the right";
}

}  // namespace
}  // namespace halyx
