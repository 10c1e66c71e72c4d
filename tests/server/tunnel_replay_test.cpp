// tunnel_replay_test.cpp: the tunnel's server side in-process, with a clock the test sets: a call
// is handed to the API once whatever its "ts", a replay is never served, and a call outside the
// clock window stores nothing, even at the ends of the 64-bit range.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <limits>

#include "server/common/service.h"
#include "server/common/sqlite_store.h"
#include "support/temp_dir.h"

namespace halyx::test {
namespace {

// All times here, `ts` included, are in the same unit as `kMaxClockSkewMs`; `kNow` is the server
// clock for posts that pass no other time.
constexpr std::int64_t kNow = 1700000000000;

class TunnelReplay : public ::testing::Test {
 protected:
  // Initialisation follows declaration order: `dir`, then the store file inside it, then the
  // signing key, the key ring over the store, and the context. The handler counts each call that
  // actually reaches the API.
  TunnelReplay()
      : store(dir.path() / "store.sqlite"),
        keys(store, {}),
        context{"relay.test:443", signingKey, keys, store, [this](const TunnelCall&, std::int64_t) {
                  ++served;
                  return TunnelAnswer{200, "{}"};
                }} {}

  std::string sealedAt(std::int64_t ts) {
    const RelayTunnelKey key = keys.published(kNow).back();
    // The `ts` sealed inside the request is independent of the time the request is posted, so a
    // test can seal any stamp and post it at `kNow`.
    const Bytes body = sealTunnelRequest(key.id, key.publicKey, {"GET", "/v1/x", "", "", ts}).body;
    return std::string(body.begin(), body.end());
  }
  OuterAnswer post(const std::string& body, std::int64_t at) {
    return serveOuter(context, {"POST", "/v1/tunnel", body}, at);
  }
  // Rows in the replay table, read through a connection of its own.
  std::int64_t recordedCalls() {
    sqlite3* db = nullptr;
    // A separate read-only connection counts the rows in the file itself, not through the store's
    // own connection; -1 means the count returned no row.
    EXPECT_EQ(sqlite3_open_v2((dir.path() / "store.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM tunnel_calls", -1, &count, nullptr);
    const std::int64_t rows = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
    sqlite3_finalize(count);
    sqlite3_close(db);
    return rows;
  }

  TempDir dir;
  SqliteStore store;
  Ed25519KeyPair signingKey = ed25519Generate();
  TunnelKeyRing keys;
  ServiceContext context;
  int served = 0;
};

TEST_F(TunnelReplay, ACallOutsideTheClockWindowIsAnsweredClockSkewAndStoresNothing) {
  // The stamps cover both ends of the 64-bit range, where `ts - now` would overflow, one step past
  // each edge of the window, and a year ahead.
  const std::vector<std::int64_t> stamps = {std::numeric_limits<std::int64_t>::max(),
                                            std::numeric_limits<std::int64_t>::max() - kMaxClockSkewMs,
                                            std::numeric_limits<std::int64_t>::min(),
                                            kNow + kMaxClockSkewMs + 1,
                                            kNow - kMaxClockSkewMs - 1,
                                            kNow + 365LL * 24 * 3600 * 1000};
  for (const std::int64_t ts : stamps) {
    const std::string body = sealedAt(ts);
    // Each refused body is posted twice. Because a refusal records nothing, the second attempt
    // must get the same clock refusal. An outer 200 with an inner 400 means the tunnel opened and
    // the refusal travels inside the answer.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const OuterAnswer answer = post(body, kNow);
      EXPECT_EQ(answer.status, 200) << ts;
      EXPECT_EQ(answer.innerStatus, 400) << ts;
    }
  }
  EXPECT_EQ(served, 0);
  EXPECT_EQ(recordedCalls(), 0);
}

TEST_F(TunnelReplay, AReplayIsNeverServedWhileItsTsWouldStillPass) {
  // Both edges of the window are accepted, so `ts` values of exactly `kNow ± kMaxClockSkewMs` are
  // served the first time.
  const std::vector<std::int64_t> stamps = {kNow - kMaxClockSkewMs, kNow, kNow + kMaxClockSkewMs};
  // At `kNow + 2 * kMaxClockSkewMs` a stamp of `kNow + kMaxClockSkewMs` still passes the clock
  // check, so only the stored record can refuse the replay there. Either the outer or the inner
  // status may carry that refusal.
  const std::vector<std::int64_t> replayTimes = {kNow, kNow + kMaxClockSkewMs - 1, kNow + kMaxClockSkewMs,
                                                 kNow + 2 * kMaxClockSkewMs, kNow + 2 * kMaxClockSkewMs + 1};
  for (const std::int64_t ts : stamps) {
    const std::string body = sealedAt(ts);
    ASSERT_EQ(post(body, kNow).innerStatus, 200) << ts;
    for (const std::int64_t at : replayTimes) {
      const OuterAnswer replay = post(body, at);
      EXPECT_TRUE(replay.status == 400 || replay.innerStatus == 400) << "ts " << ts << " replayed at " << at;
    }
  }
  // Each of the three stamps is served once and leaves exactly one row.
  EXPECT_EQ(served, 3);
  EXPECT_EQ(recordedCalls(), 3);
}

}  // namespace
}  // namespace halyx::test
