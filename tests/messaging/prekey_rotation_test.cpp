// The Core's weekly signed prekey rotation, with the time given explicitly.
#include <gtest/gtest.h>

#include "core/core.h"
#include "core/messaging/signed_prekeys.h"
#include "support/client_core.h"
#include "support/file_text.h"
#include "support/offline_config.h"
#include "support/sample_account.h"
#include "support/temp_dir.h"

namespace halyx {
namespace {

// Creation time of the starting prekey in milliseconds. Rotation times below are offsets from it.
constexpr std::int64_t kCreated = 1'700'000'000'000;

// The prekey's own creation time and the account's currentSpkCreated are set to the same value, so
// both agree on when rotation is due.
AccountState accountWithPrekeyFrom(std::int64_t created) {
  AccountState account = test::newAccount("alice");
  account.identity.spks.front().created = created;
  account.currentSpkCreated = created;
  return account;
}

// One millisecond before the lifetime ends nothing changes. At exactly the lifetime, prekey 2 is
// put first and the old one kept behind it. Registration is cleared and an info alert is recorded.
// After reopening from disk both prekeys and the current id are still there.
TEST(PrekeyRotation, WaitsForSevenDaysThenReplacesAndAnnounces) {
  test::TempDir dir;
  {
    Core core(test::offlineConfig(dir.path()));
    test::openAccount(core, accountWithPrekeyFrom(kCreated));
    const Bytes first = core.state().identity.spks.front().publicKey;
    core.markRegistered(RelayKind::Duz);

    core.rotateSignedPrekeyAt(kCreated + kSignedPrekeyLifetimeMs - 1);
    EXPECT_EQ(core.state().identity.spks.size(), 1u);
    EXPECT_TRUE(core.isRegistered(RelayKind::Duz));

    core.rotateSignedPrekeyAt(kCreated + kSignedPrekeyLifetimeMs);
    const auto& spks = core.state().identity.spks;
    ASSERT_EQ(spks.size(), 2u);
    EXPECT_EQ(spks[0].id, 2u);
    EXPECT_EQ(spks[0].created, kCreated + kSignedPrekeyLifetimeMs);
    EXPECT_NE(spks[0].publicKey, first);
    EXPECT_EQ(spks[1].publicKey, first);  // kept for first messages sent to it late
    EXPECT_EQ(core.state().currentSpkId, 2u);
    EXPECT_FALSE(core.isRegistered(RelayKind::Duz));  // the next call publishes the new bundle
    EXPECT_EQ(core.state().alerts.front().level, "info");
    EXPECT_EQ(core.state().alerts.front().text, "Rotated signed prekey (#2).");
  }
  Core reopened(test::offlineConfig(dir.path()));
  reopened.loadOpenedBody(reopened.halyxFile().open(""));
  EXPECT_EQ(reopened.state().identity.spks.size(), 2u);
  EXPECT_EQ(reopened.state().currentSpkId, 2u);
}

TEST(PrekeyRotation, KeepsTheFourNewest) {
  test::TempDir dir;
  Core core(test::offlineConfig(dir.path()));
  test::openAccount(core, accountWithPrekeyFrom(kCreated));
  // Five weekly rotations create ids 2 to 6. Only four are kept, newest first, so id 6 leads and
  // id 3 is the oldest left.
  for (int week = 1; week <= 5; ++week) core.rotateSignedPrekeyAt(kCreated + week * kSignedPrekeyLifetimeMs);
  const auto& spks = core.state().identity.spks;
  ASSERT_EQ(spks.size(), 4u);
  EXPECT_EQ(spks.front().id, 6u);
  EXPECT_EQ(spks.back().id, 3u);
}

TEST(PrekeyRotation, DoesNothingWhileLocked) {
  test::TempDir dir;
  Core core(test::offlineConfig(dir.path()));
  test::openAccount(core, accountWithPrekeyFrom(kCreated));
  // After logout the prekeys are no longer in state. A due rotation leaves the saved file byte for
  // byte unchanged.
  core.logout();
  const std::string before = test::readFileText(core.halyxPath());
  core.rotateSignedPrekeyAt(kCreated + 2 * kSignedPrekeyLifetimeMs);
  EXPECT_EQ(test::readFileText(core.halyxPath()), before);
  EXPECT_TRUE(core.state().identity.spks.empty());
}

}  // namespace
}  // namespace halyx
