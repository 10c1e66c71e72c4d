// The Settings and Wire pages drawn headless from made-up Snapshots: the lock's PIN rules, the
// transport lines, the certificate pins, message requests, every appearance control writing the
// appearance file, and the wire log's colours. Jobs are recorded by label instead of run.
#include "ui/app.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "appearance/appearance.h"
#include "support/ui_window.h"

namespace halyx {
namespace {

// Tall enough that the whole Settings page shows without scrolling.
struct SettingsWindow : test::UiWindow {
  // 2400 pixels tall so nothing needs scrolling. The snapshot is unlocked, with tos 1, a handle, a
  // 32-character deviceId and the "default" profile, so the window opens on the main layout.
  SettingsWindow() : test::UiWindow(1280, 2400) {
    snapshot.fileExists = true;
    snapshot.unlocked = true;
    snapshot.state.tos = 1;
    snapshot.state.identity.handle = "alice";
    snapshot.state.identity.deviceId = "0123456789abcdef0123456789abcdef";
    snapshot.profile = "default";
  }

  // One frame draws the rail, the click opens the page, and two more frames lay out its controls
  // before the test clicks them.
  void open(const char* page) {
    ui.frames();
    ASSERT_TRUE(ui.clickText(page));
    ui.frames(2);
  }

  // Reads appearance.txt from the window's home folder. A file that does not exist reads as "",
  // which is how the tests see that nothing was written yet.
  std::string appearanceFile() const {
    std::ifstream in(home.dir.path() / "HalyxDM" / "appearance.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST(SettingsPage, ANewPinIsAppliedOnlyWhenBothFieldsMatchAndAreLongEnough) {
  struct Case {
    std::string pin, confirm, problem;
    bool posts;
  };
  // An empty confirm counts as a mismatch, not as a missing field. Only the last case may post.
  const Case cases[] = {
      {"12345678", "12345679", "PINs do not match", false},
      {"12345678", "", "PINs do not match", false},
      {"1234567", "1234567", "Use at least 8 characters", false},
      {"12345678", "12345678", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pin + " / " + c.confirm);
    SettingsWindow w;
    w.open("Settings");
    ASSERT_TRUE(w.ui.clickText("New PIN (8 or more)"));
    w.ui.type(c.pin);
    // When confirm is empty, the confirm field is not touched at all.
    if (!c.confirm.empty()) {
      ASSERT_TRUE(w.ui.clickText("Confirm"));
      w.ui.type(c.confirm);
    }
    w.ui.frames();
    // Each problem text must show exactly when it is the case's problem, so a mismatch never also
    // shows the length warning.
    for (const char* text : {"PINs do not match", "Use at least 8 characters"}) {
      EXPECT_EQ(w.ui.count(text), c.problem == text ? 1 : 0) << text;
    }
    ASSERT_TRUE(w.ui.clickText("Apply lock settings"));
    EXPECT_EQ(w.posted, c.posts ? std::vector<std::string>{"Re-wrapping halyx key"} : std::vector<std::string>{});
    if (c.posts) {
      w.ui.frames();
      // The field names are the empty fields' hints, so finding them again shows that both fields
      // were cleared.
      EXPECT_TRUE(w.ui.find("New PIN (8 or more)")) << "both fields are emptied once posted";
      EXPECT_TRUE(w.ui.find("Confirm"));
    }
  }
}

TEST(SettingsPage, ThePresenceCheckIsOfferedDisabledWithItsReason) {
  SettingsWindow w;
  w.open("Settings");
  // The presence-check option is drawn disabled, with its reason next to it.
  EXPECT_TRUE(w.ui.find("Not available: this desktop offers no presence check."));
  // Clicking the disabled box changes nothing that blocks the apply: a valid PIN pair still posts
  // the re-wrap job, and the capture note is shown.
  ASSERT_TRUE(w.ui.clickText("Require Windows Hello"));
  w.ui.frames();
  ASSERT_TRUE(w.ui.clickText("New PIN (8 or more)"));
  w.ui.type("12345678");
  ASSERT_TRUE(w.ui.clickText("Confirm"));
  w.ui.type("12345678");
  ASSERT_TRUE(w.ui.clickText("Apply lock settings"));
  EXPECT_EQ(w.posted, std::vector<std::string>{"Re-wrapping halyx key"});
  EXPECT_TRUE(w.ui.find("This desktop cannot keep other programs from capturing this window."));
}

TEST(SettingsPage, TheTransportSaysWhatTheLastExchangeShowed) {
  struct Case {
    RelayStatus relay;
    std::vector<std::string> lines;
  };
  // fresh has only a url and a route. used adds TLS details, pinning and a signer key, as after
  // one exchange.
  RelayStatus fresh;
  fresh.url = "https://relay.example";
  fresh.torStatus = "Tor on port 9050";
  RelayStatus used = fresh;
  used.tlsInfo = "TLSv1.3 TLS_AES_256_GCM_SHA384";
  used.pinned = true;
  used.signerKey = "c2lnbmVyLWtleQ==";
  // Before any exchange the line says "not connected yet" with pinning off, and the signing key
  // shows its fallback text. After one, the TLS text, pinning on and the key are shown as stored.
  const Case cases[] = {
      {fresh,
       {"Skyhold: https://relay.example", "not connected yet | cert pinning: off | route: Tor on port 9050",
        "relay signing key: (learned from loopback)"}},
      {used,
       {"TLSv1.3 TLS_AES_256_GCM_SHA384 | cert pinning: on", "relay signing key: c2lnbmVyLWtleQ=="}},
  };
  for (const Case& c : cases) {
    SettingsWindow w;
    // Every case writes its relay into the Duz slot before the page is opened.
    w.snapshot.relays[static_cast<std::size_t>(RelayKind::Duz)] = c.relay;
    w.open("Settings");
    for (const std::string& line : c.lines) EXPECT_TRUE(w.ui.find(line)) << line;
  }
}

TEST(SettingsPage, CertificatePinsAreFetchedAndShownWithTheirAdvice) {
  SettingsWindow w;
  w.open("Settings");
  // The advice line is absent until pins text has arrived.
  EXPECT_FALSE(w.ui.find("Put chosen pins in HALYX_DUZ_RELAY_PINS"));
  ASSERT_TRUE(w.ui.clickText("Show Skyhold certificate pins"));
  EXPECT_EQ(w.posted, std::vector<std::string>{"Fetching certificate chain"});
  // The job's result reaches the page only through the snapshot. Even an error text brings up the
  // advice line.
  w.snapshot.certificatePins = "error: Could not resolve host\n";
  w.ui.frames(2);
  EXPECT_TRUE(w.ui.find("error: Could not resolve host"));
  EXPECT_TRUE(w.ui.find("Put chosen pins in HALYX_DUZ_RELAY_PINS (halyxdm.env). Include a backup pin."));
}

TEST(SettingsPage, TheRequestsBoxPostsTheOppositeOfWhatItShows) {
  // For both states the box shows requestsOpen, and a click posts the job that turns it the other
  // way.
  for (const bool open : {true, false}) {
    SettingsWindow w;
    w.snapshot.state.requestsOpen = open;
    w.open("Settings");
    ASSERT_TRUE(w.ui.clickText("Accept message requests"));
    EXPECT_EQ(w.posted, std::vector<std::string>{open ? "Closing requests" : "Opening requests"});
  }
}

TEST(SettingsPage, TheProfileLineNamesTheProfileAndThisDevice) {
  SettingsWindow w;
  w.open("Settings");
  EXPECT_TRUE(w.ui.find("Profile: default   Device ID: 0123456789abcdef0123456789abcdef"));
}

TEST(SettingsPage, FirmwareLinesShowOnlyForABoardAccountAndSayWhereItsImageIs) {
  // kHere and kGone are the full lines. The counts below use fragments of them, so each case also
  // checks that the other line is absent.
  constexpr const char* kHere = "Firmware for this account: /data/HalyxDM/firmware/a.uf2";
  constexpr const char* kGone =
      "This account's firmware was issued once and is not on this PC. It cannot be built again.";
  struct Case {
    const char* what;
    bool board;
    bool imageHere;
    const char* shown;
  };
  const Case cases[] = {
      {"no board", false, false, nullptr},
      {"board, image here", true, true, kHere},
      {"board, image elsewhere", true, false, kGone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsWindow w;
    // A non-empty verifierId2 makes this a board account. Without it, neither firmware line shows,
    // even though a path is set.
    if (c.board) w.snapshot.state.identity.verifierId2 = std::string(32, 'b');
    w.snapshot.accountFirmwarePath = "/data/HalyxDM/firmware/a.uf2";
    w.snapshot.accountFirmwareHere = c.imageHere;
    w.open("Settings");
    EXPECT_EQ(w.ui.count("Firmware for this account"), c.shown == kHere ? 1 : 0);
    EXPECT_EQ(w.ui.count("It cannot be built again."), c.shown == kGone ? 1 : 0);
    if (c.shown != nullptr) {
      EXPECT_TRUE(w.ui.find(c.shown));
    }
  }
}

// Clicks the swatch `index` of the accent row, which sits under the "Accent" label.
void clickSwatch(SettingsWindow& w, int index) {
  // The swatches are taken as 22 pixels wide, in a row starting at the label's left edge with
  // ItemSpacing.x between them, and +11 aims at a centre. Example: label at x 40, spacing 8, index
  // 2 gives 40 + 2*30 + 11 = 111.
  const auto label = w.ui.find("Accent");
  ASSERT_TRUE(label);
  const ImGuiStyle& style = ImGui::GetStyle();
  const float x = label->min.x + index * (22 + style.ItemSpacing.x) + 11;
  // The row is taken to start one ItemSpacing.y below the label, so +11 reaches the middle of a
  // swatch.
  w.ui.click(ImVec2(x, label->max.y + style.ItemSpacing.y + 11));
}

// Opens the combo showing `shown` and picks `item` from its list.
void choose(SettingsWindow& w, const char* shown, const char* item) {
  // The combo is opened through its current value; two frames let the popup appear before the item
  // is clicked.
  ASSERT_TRUE(w.ui.clickText(shown));
  w.ui.frames(2);
  ASSERT_TRUE(w.ui.clickText(item));
}

TEST(SettingsPage, EveryAppearanceControlIsWrittenToTheFile) {
  struct Case {
    const char* name;
    std::function<void(SettingsWindow&)> act;
    std::vector<std::string> lines;
  };
  // Each case gets a fresh window and an empty file, makes one change, and checks only its listed
  // lines. Other keys written with them are not checked.
  const Case cases[] = {
      {"theme", [](SettingsWindow& w) { choose(w, "Night", "Mint"); },
       {"chrome=2", "accentR=0.33", "islandR=0.9"}},
      {"swatch", [](SettingsWindow& w) { clickSwatch(w, 2); }, {"accent=2", "accentR=0.64"}},
      {"solid", [](SettingsWindow& w) { w.ui.clickText("Solid colour"); }, {"bg=1"}},
      {"picture", [](SettingsWindow& w) { w.ui.clickText("Picture"); }, {"bg=2"}},
      {"shader",
       [](SettingsWindow& w) {
         // Picture is chosen first, so choosing Shader is a real change, expected to write bg=0
         // and chrome=-1.
         w.ui.clickText("Picture");
         w.ui.clickText("Shader");
       },
       {"bg=0", "chrome=-1"}},
      {"backdrop", [](SettingsWindow& w) { choose(w, "Galaxy", "Lightning"); }, {"backdrop=3"}},
      {"own colours", [](SettingsWindow& w) { w.ui.clickText("Use my backdrop colours"); }, {"shaderCustom=1"}},
      {"compact", [](SettingsWindow& w) { w.ui.clickText("Compact"); }, {"compact=1"}},
      {"island order",
       [](SettingsWindow& w) {
         // The order is set directly on the global settings, not through the UI, so the file stays
         // empty until Reset is clicked.
         appearance().islandOrder = {2, 1, 0};
         w.ui.frames(2);  // the panes move to their new places first
         w.ui.clickText("Reset island order");
       },
       {"islands=0,1,2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsWindow w;
    w.open("Settings");
    // ASSERT stops the case if merely opening the page wrote the file.
    ASSERT_EQ(w.appearanceFile(), "") << "nothing is written before a change";
    c.act(w);
    w.ui.frames();
    const std::string file = w.appearanceFile();
    for (const std::string& line : c.lines) EXPECT_NE(file.find(line), std::string::npos) << line << "\n" << file;
  }
}

TEST(SettingsPage, TheSpeedSliderWritesTheSpeedItWasMovedTo) {
  SettingsWindow w;
  w.open("Settings");
  // The slider is found by its shown value "1.00". A click 80 pixels right of that text moves it
  // to a higher speed.
  const auto value = w.ui.find("1.00");
  ASSERT_TRUE(value);
  w.ui.click(ImVec2(value->max.x + 80, value->centre().y));
  w.ui.frames();
  // The file is parsed with defaults for any missing keys. The speed written there must equal the
  // live setting.
  const float written = parseAppearance(w.appearanceFile(), defaultAppearance(true)).shaderSpeed;
  EXPECT_GT(written, 1.0f);
  EXPECT_EQ(written, appearance().shaderSpeed);
}

TEST(SettingsPage, MotionIsWrittenAsItsNewValue) {
  SettingsWindow w;
  w.open("Settings");
  // A click on Motion flips it, so the expected line depends on the global value left from
  // earlier.
  const bool before = appearance().motion;
  ASSERT_TRUE(w.ui.clickText("Motion"));
  w.ui.frames();
  EXPECT_NE(w.appearanceFile().find(before ? "motion=0" : "motion=1"), std::string::npos);
}

TEST(SettingsPage, AChangedAccentRestylesTheNextFrame) {
  SettingsWindow w;
  w.open("Settings");
  clickSwatch(w, 3);
  w.ui.frames();
  // The check mark colour must match accent preset 3 one frame after the click.
  const ImVec4 mark = ImGui::GetStyle().Colors[ImGuiCol_CheckMark];
  EXPECT_FLOAT_EQ(mark.x, accentPresets[3].r);
  EXPECT_FLOAT_EQ(mark.y, accentPresets[3].g);
  EXPECT_FLOAT_EQ(mark.z, accentPresets[3].b);
}

TEST(WirePage, ListsTheLogNewestFirstColouredByStage) {
  SettingsWindow w;
  // The timestamps fall from the first entry to the last, and the rows are expected in that same
  // order from top to bottom.
  w.snapshot.wireLog = {
      WireLogEntry{1700000003000, "Skyhold", "received", "answer three", "detail three"},
      WireLogEntry{1700000002000, "Skyhold", "edge", "tunnel two", "detail two"},
      WireLogEntry{1700000001000, "Skyhold", "sent", "request one", "detail one"},
  };
  w.open("Wire");
  EXPECT_TRUE(w.ui.find("Three layers, outermost first:"));
  const auto three = w.ui.find("Skyhold received answer three");
  const auto two = w.ui.find("Skyhold edge tunnel two");
  const auto one = w.ui.find("Skyhold sent request one");
  ASSERT_TRUE(three && two && one);
  EXPECT_LT(three->min.y, two->min.y);
  EXPECT_LT(two->min.y, one->min.y);
  // Each stage has its colour: received uses the good colour, edge the danger colour, sent the
  // warning colour.
  EXPECT_EQ(three->colour, ImGui::ColorConvertFloat4ToU32(kGoodColor));
  EXPECT_EQ(two->colour, ImGui::ColorConvertFloat4ToU32(kDangerColor));
  EXPECT_EQ(one->colour, ImGui::ColorConvertFloat4ToU32(kWarningColor));
  const auto detail = w.ui.find("detail two");
  ASSERT_TRUE(detail);
  // An entry's detail is drawn below its own line.
  EXPECT_GT(detail->min.y, two->min.y);
}

}  // namespace
}  // namespace halyx
