// The Core's account model with a real halyx file: saving, opening, and what a failed load leaves.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>
#include <string>

#include "core/core.h"
#include "core/worker.h"
#include "support/file_modes.h"
#include "support/file_text.h"
#include "support/offline_config.h"
#include "support/sample_account.h"
#include "support/temp_dir.h"
#include "support/thrown.h"
#include "support/wait.h"

namespace halyx {
namespace {

using nlohmann::json;

// Creates the halyx file (no PIN, so no key stretching) holding `body`, then locks it.
void createFile(Core& core, const json& body) {
  core.halyxFile().create(body, "", false, std::nullopt);
  core.halyxFile().lock();
}

json sampleBody() {
  const SecretBytes text = serializeState(test::sampleAccount());
  return json::parse(text.begin(), text.end());
}

TEST(CoreAccount, SavedModelOpensAgain) {
  test::TempDir dir;
  const json body = sampleBody();
  {
    Core core(test::offlineConfig(dir.path()));
    createFile(core, body);
    // An empty PIN opens the file created without one, and `loadOpenedBody` unlocks the model from
    // the decrypted body.
    core.loadOpenedBody(core.halyxFile().open(""));
    ASSERT_TRUE(core.isUnlocked());
    EXPECT_EQ(core.state().identity.handle, "alice");
    core.addAlert("note", "saved once");
    core.save();
  }
  Core again(test::offlineConfig(dir.path()));
  again.loadOpenedBody(again.halyxFile().open(""));
  EXPECT_EQ(again.state().alerts.front().text, "saved once");
  EXPECT_EQ(again.state().alerts.front().level, "note");
  EXPECT_EQ(again.state().conversations.at("bob").size(), 2u);
}

TEST(CoreAccount, SaveWhileLockedWritesNothing) {
  test::TempDir dir;
  Core core(test::offlineConfig(dir.path()));
  createFile(core, sampleBody());
  // The file text is recorded so the test can show a refused save left it untouched.
  const std::string before = test::readFileText(core.halyxPath());
  try {
    core.save();
    FAIL() << "saved while locked";
  } catch (const std::runtime_error& error) {
    // `createFile` leaves the file locked, so `save` refuses with this message.
    EXPECT_STREQ(error.what(), "halyx is locked");
  }
  EXPECT_EQ(test::readFileText(core.halyxPath()), before);
}

TEST(CoreAccount, AFailedLoadLocksTheFileAndEmptiesTheModel) {
  struct Case {
    const char* name;
    json body;
  };
  json foreignList = sampleBody();
  foreignList["identity"]["my_list"] = sampleBody()["identity"]["my_list"];  // another identity key
  json missingContacts = sampleBody();
  missingContacts.erase("contacts");
  const std::vector<Case> cases = {
      {"device list of another key", foreignList},
      {"missing member", missingContacts},
      {"not an account", json{{"hello", "world"}}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    Core core(test::offlineConfig(dir.path()));
    // A model from an earlier account is in memory when the load fails.
    core.loadState(sampleBody());
    createFile(core, c.body);
    const std::string before = test::readFileText(core.halyxPath());
    EXPECT_ANY_THROW(core.loadOpenedBody(core.halyxFile().open(""))) << c.name;
    EXPECT_FALSE(core.isUnlocked()) << c.name;
    EXPECT_TRUE(core.state().identity.handle.empty()) << c.name;
    EXPECT_TRUE(core.state().contacts.empty()) << c.name;
    // After the failed load the file stays locked, so `save` throws and the file text is
    // unchanged.
    EXPECT_THROW(core.save(), std::runtime_error) << c.name;
    EXPECT_EQ(test::readFileText(core.halyxPath()), before) << c.name;
  }
}

// Authentic bodies (written with the file's own key) whose nesting no account state has: refused
// with a short text that quotes nothing, where walking them used to exhaust the stack.
TEST(CoreAccount, ADeeplyNestedBodyIsRefusedWithoutCrashing) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  };
  // `arrays(n)` builds `n` opening brackets followed by `n` closing ones.
  const auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  std::string objects;
  // "secret text" sits at the deepest point, so an error that quoted the body would contain it.
  for (int i = 0; i < 40000; ++i) objects += R"({"k":)";
  objects += R"("secret text")" + std::string(40000, '}');
  const std::vector<Case> cases = {
      {"arrays 37,000 deep", R"({"identity":)" + arrays(37000) + "}", "halyx body is nested too deeply"},
      {"objects 40,000 deep", objects, "halyx body is nested too deeply"},
      {"arrays 65 deep", R"({"contacts":)" + arrays(65) + "}", "halyx body is nested too deeply"},
      {"cut short", R"({"identity":{"handle":"secret text)", ""},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    Core core(test::offlineConfig(dir.path()));
    createFile(core, sampleBody());
    // The file is opened so `saveText` can write raw text under the file's key; locking it again
    // lets `loadOpenedBody` go through a normal open.
    core.halyxFile().open("");
    core.halyxFile().saveText(c.body);
    core.halyxFile().lock();
    const std::string error = test::thrownMessage([&] { core.loadOpenedBody(core.halyxFile().open("")); });
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error) << c.name;
    }
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_EQ(error.find("secret"), std::string::npos) << c.name << ": " << error;
    EXPECT_FALSE(core.isUnlocked()) << c.name;
  }
}

// A folder that can be written but not opened: the new file replaces the old, the folder's sync
// fails, and the save stands with a warning instead of reporting a failure.
TEST(CoreAccount, ASaveWhoseFolderCannotBeSyncedStandsWithAWarning) {
  test::TempDir dir;
  Core core(test::offlineConfig(dir.path()));
  createFile(core, sampleBody());
  core.loadOpenedBody(core.halyxFile().open(""));
  core.addAlert("note", "written once");
  // Write and search without read: the replacement can be written, but the folder cannot be opened
  // for its sync.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_write | std::filesystem::perms::owner_exec);
  // An empty thrown message means `save` returned without throwing.
  EXPECT_EQ(test::thrownMessage([&] { test::withFileModesEnforced([&] { core.save(); }); }), "");
  // Full permissions are restored so the temporary folder can be removed and read again below.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  ASSERT_FALSE(core.state().alerts.empty());
  EXPECT_EQ(core.state().alerts.front().level, "warn");
  EXPECT_EQ(core.state().alerts.front().text,
            "The halyx file was saved, but the system did not confirm that it is on the disk.");
  // No temporary file is left next to the saved one.
  EXPECT_FALSE(std::filesystem::exists(core.halyxPath().string() + ".tmp"));

  // A separate `HalyxFile` reads the file from the disk, independent of the `Core`'s in-memory
  // state.
  HalyxFile reread(core.halyxPath(), TpmConfig{});
  const SecretBytes body = reread.open("");
  EXPECT_NE(std::string(body.begin(), body.end()).find("written once"), std::string::npos);
}

TEST(CoreAccount, LogoutEmptiesTheModel) {
  test::TempDir dir;
  Core core(test::offlineConfig(dir.path()));
  createFile(core, sampleBody());
  core.loadOpenedBody(core.halyxFile().open(""));
  core.logout();
  EXPECT_FALSE(core.isUnlocked());
  EXPECT_TRUE(core.state().identity.handle.empty());
  // `requestsOpen` returns to true, the same value a body without "requests_open" loads as.
  EXPECT_TRUE(core.state().requestsOpen);
  EXPECT_TRUE(core.state().conversations.empty());
}

TEST(CoreAccount, SnapshotCarriesTheModelAndSharesItsHistory) {
  test::TempDir dir;
  Worker worker(test::offlineConfig(dir.path()), "p");
  worker.postJob("Opening", [](Core& core) {
    createFile(core, sampleBody());
    core.loadOpenedBody(core.halyxFile().open(""));
  });
  // The test waits until no job is busy and the account is unlocked, so the opening job has
  // finished.
  ASSERT_TRUE(test::waitFor([&] {
    const auto snapshot = worker.currentSnapshot();
    return snapshot->busy.empty() && snapshot->unlocked;
  }));
  const auto first = worker.currentSnapshot();
  EXPECT_EQ(first->notice, "");
  EXPECT_EQ(first->state.identity.handle, "alice");
  EXPECT_EQ(first->state.conversations.at("bob").size(), 2u);

  worker.postJob("", [](Core& core) { core.addAlert("info", "later"); });
  ASSERT_TRUE(test::waitFor([&] { return worker.currentSnapshot()->state.alerts.front().text == "later"; }));
  const auto second = worker.currentSnapshot();
  // The conversation was not copied message by message: both Snapshots hold the same chunks.
  EXPECT_EQ(second->state.conversations.at("bob").chunks().front(),
            first->state.conversations.at("bob").chunks().front());
  // The pointers to the session map are equal, so the sessions were shared between snapshots, not
  // copied.
  EXPECT_EQ(second->state.sessions, first->state.sessions);
}

}  // namespace
}  // namespace halyx
