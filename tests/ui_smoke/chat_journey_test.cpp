// Two people who have never met become friends and talk, in two real halyxdm windows on the
// virtual X server, against the real relay through the SOCKS stand-in, driven only through the X
// server's test extension: alice sends bob a friend request, bob accepts, both mark the other
// verified, and alice types a message and presses Enter. Where to click comes from the same App
// drawn headless at the window's size from a Snapshot that shows what the window shows. Progress
// is read from each person's halyx file (opened with their PIN), and the screenshots of both
// windows are kept under artefacts/ when the journey fails.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/vault/halyx_file.h"
#include "support/local_stack.h"
#include "support/people.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/ui_window.h"
#include "support/wait.h"
#include "ui_smoke/x_display.h"

namespace halyx {
namespace {

using namespace std::chrono_literals;

std::string pinText(const std::string& name) {
  const SecretBytes pin = test::pinFor(name);
  return std::string(pin.begin(), pin.end());
}

// The account in the profile's halyx file as last saved, or nothing while it cannot be read.
std::optional<AccountState> savedAccount(const std::filesystem::path& profile, const std::string& name) {
  try {
    HalyxFile file(profile / "halyx.json", TpmConfig{});
    const SecretBytes text = file.open(pinText(name));
    return loadState(nlohmann::json::parse(text.begin(), text.end()));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

const Contact* contactIn(const AccountState& account, const std::string& handle) {
  for (const Contact& contact : account.contacts) {
    if (contact.handle == handle) return &contact;
  }
  return nullptr;
}

// One person's window: halyxdm on their profile, its X window, and a headless copy of the App that
// says where the window draws each text.
class PersonWindow {
 public:
  PersonWindow(test::LocalStack& stack, const test::XConnection& x, std::string name)
      : stack_(stack), x_(x), name_(std::move(name)) {
    const auto env = test::halyxdmEnvironment(stack.dataRoot(), stack.programSettings());
    const std::string profile = name_;
    run_ = std::async(std::launch::async, [env, profile] {
      return test::runProcess({HALYXDM_EXECUTABLE, "--profile", profile}, env, 300s);
    });
  }

  ~PersonWindow() {
    if (window_ != 0 && run_.valid()) x_.requestClose(window_);
    if (run_.valid()) run_.wait();
  }

  // Waits for the window, then types the PIN into the unlock form as a person would: the PIN
  // field has the focus, Shift+Tab reaches the username above it, Tab goes back, Return unlocks.
  bool unlock() {
    std::optional<Window> found;
    if (!test::waitFor([&] { return (found = x_.findWindow("Halyx DM - " + name_)).has_value(); }, 60s)) return false;
    window_ = *found;
    std::this_thread::sleep_for(2s);  // mapped at its final size, with the PIN field focused
    const auto [width, height] = x_.size(window_);
    oracle_ = std::make_unique<test::UiWindow>(static_cast<float>(width), static_cast<float>(height));
    oracle_->snapshot.fileExists = true;
    oracle_->snapshot.unlocked = true;
    oracle_->snapshot.state.tos = 1;
    oracle_->snapshot.state.identity.handle = name_;
    oracle_->ui.frames(2);
    x_.raise(window_);
    x_.moveTo(window_, width / 2.0f, height / 2.0f);
    x_.type(pinText(name_));
    x_.tap({"Shift_L", "Tab"});
    x_.type(name_);
    x_.tap({"Tab"});
    const auto gate = shots_.path() / "gate.png";
    if (!shoot(gate)) return false;
    x_.raise(window_);
    x_.moveTo(window_, width / 2.0f, height / 2.0f);
    x_.tap({"Return"});
    // The main layout replaces most of the sign-in panel's picture.
    const auto now = shots_.path() / "now.png";
    return test::waitFor(
        [&] {
          if (!shoot(now)) return false;
          const auto changed = test::differingPixels(gate, now, test::ImageRegion{0, 0, width, height});
          return changed && *changed > static_cast<long>(width) * height / 10;
        },
        90s);
  }

  // Clicks where the window draws `text`, after the headless copy did the same.
  void click(const std::string& text) {
    oracle_->ui.frames(2);
    const auto found = oracle_->ui.find(text);
    ASSERT_TRUE(found) << name_ << "'s window draws no \"" << text << "\"";
    ASSERT_TRUE(oracle_->ui.clickText(text));
    x_.raise(window_);
    x_.click(window_, found->centre().x, found->centre().y);
  }

  void type(const std::string& text) {
    oracle_->ui.type(text);
    x_.type(text);
  }

  // What the window now shows, as its headless copy must show it.
  Snapshot& shows() { return oracle_->snapshot; }

  // Waits until the saved account satisfies `holds`.
  bool waitUntil(const std::function<bool(const AccountState&)>& holds) {
    return test::waitFor(
        [&] {
          const auto account = savedAccount(stack_.profileDir(name_), name_);
          return account && holds(*account);
        },
        90s);
  }

  bool shoot(const std::filesystem::path& file) {
    x_.raise(window_);
    std::this_thread::sleep_for(500ms);
    return test::screenshot(window_, file);
  }

  // Closes the window and returns how halyxdm ended.
  test::ProcessResult close() {
    x_.requestClose(window_);
    window_ = 0;
    return run_.get();
  }

  std::pair<int, int> size() const { return x_.size(window_); }
  bool running() const { return window_ != 0 && run_.valid(); }

 private:
  test::LocalStack& stack_;
  const test::XConnection& x_;
  std::string name_;
  Window window_ = 0;
  std::unique_ptr<test::UiWindow> oracle_;
  test::TempDir shots_;
  std::future<test::ProcessResult> run_;
};

// A safety number as the windows lay it out: 12 groups of 5 digits on three lines.
const std::string kSafetyNumberShape =
    "00000 00000 00000 00000\n00000 00000 00000 00000\n00000 00000 00000 00000";

Contact shownContact(const std::string& handle, bool verified, bool request) {
  Contact contact;
  contact.handle = handle;
  contact.verified = verified;
  contact.request = request;
  return contact;
}

class ChatJourney : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!HasFailure()) return;
    const auto kept = std::filesystem::current_path() / "artefacts" / "chat_journey";
    std::filesystem::create_directories(kept);
    for (PersonWindow* person : {alice_.get(), bob_.get()}) {
      if (person == nullptr || !person->running()) continue;
      const std::string name = person == alice_.get() ? "alice" : "bob";
      person->shoot(kept / (name + ".png"));
      const test::ProcessResult result = person->close();
      std::ofstream(kept / (name + ".log")) << result.out << result.err;
    }
  }

  test::LocalStack stack_;
  test::XConnection x_;
  test::TempDir shots_;
  std::unique_ptr<PersonWindow> alice_;
  std::unique_ptr<PersonWindow> bob_;
};

TEST_F(ChatJourney, StrangersBefriendVerifyAndTalkInTheirWindows) {
  for (const std::string name : {"alice", "bob"}) {
    auto core = test::signedUp(stack_, name);
    core->acceptTerms();
  }
  alice_ = std::make_unique<PersonWindow>(stack_, x_, "alice");
  bob_ = std::make_unique<PersonWindow>(stack_, x_, "bob");
  ASSERT_TRUE(alice_->unlock()) << "alice's window did not open";
  ASSERT_TRUE(bob_->unlock()) << "bob's window did not open";
  std::this_thread::sleep_for(5s);  // both unlocked and on the main layout

  // alice asks bob.
  alice_->click("Username");
  alice_->type("bob");
  alice_->click("Send friend request");
  ASSERT_TRUE(bob_->waitUntil([](const AccountState& bob) {
    const Contact* alice = contactIn(bob, "alice");
    return alice != nullptr && alice->request;
  })) << "bob never got alice's request";
  alice_->shows().state.contacts = {shownContact("bob", false, false)};
  alice_->shows().safetyNumbers["bob"] = kSafetyNumberShape;

  // bob accepts and compares.
  bob_->shows().state.contacts = {shownContact("alice", false, true)};
  bob_->shows().safetyNumbers["alice"] = kSafetyNumberShape;
  bob_->click("alice");
  bob_->click("Accept");
  ASSERT_TRUE(bob_->waitUntil([](const AccountState& bob) { return !contactIn(bob, "alice")->request; }));
  bob_->shows().state.contacts = {shownContact("alice", false, false)};
  bob_->click("Mark as verified");
  ASSERT_TRUE(bob_->waitUntil([](const AccountState& bob) { return contactIn(bob, "alice")->verified; }));
  bob_->shows().state.contacts = {shownContact("alice", true, false)};

  alice_->click("Mark as verified");
  ASSERT_TRUE(alice_->waitUntil([](const AccountState& alice) {
    const Contact* bob = contactIn(alice, "bob");
    return bob != nullptr && bob->verified;
  }));
  alice_->shows().state.contacts = {shownContact("bob", true, false)};

  // bob's message list before alice writes, then after it arrived.
  ASSERT_TRUE(bob_->shoot(shots_.path() / "before.png"));
  alice_->click("Message @bob");
  alice_->type("hello bob");
  x_.tap({"Return"});
  const auto lastReceived = [](const AccountState& bob) -> std::string {
    const auto conversation = bob.conversations.find("alice");
    if (conversation == bob.conversations.end() || conversation->second.empty()) return "";
    const StoredMessage& last = conversation->second.chunks().back()->messages.back();
    return last.outgoing ? "" : last.body;
  };
  ASSERT_TRUE(bob_->waitUntil([&](const AccountState& bob) { return lastReceived(bob) == "hello bob"; }))
      << "alice's message never reached bob";
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(bob_->shoot(shots_.path() / "after.png"));
  const auto [width, height] = bob_->size();
  const test::ImageRegion list{width / 2, height / 5, width / 2 - 20, height / 2};
  const auto changed = test::differingPixels(shots_.path() / "before.png", shots_.path() / "after.png", list);
  ASSERT_TRUE(changed);
  EXPECT_GT(*changed, 50) << "bob's message list did not change";

  for (PersonWindow* person : {alice_.get(), bob_.get()}) {
    const test::ProcessResult result = person->close();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
  }
  const auto bob = savedAccount(stack_.profileDir("bob"), "bob");
  ASSERT_TRUE(bob);
  EXPECT_EQ(lastReceived(*bob), "hello bob");
}

}  // namespace
}  // namespace halyx
