/*
 * Tests Worker, which runs posted jobs in order on its own thread against a Core and publishes its
 * state as shared Snapshot pointers read through currentSnapshot. A non-empty job label shows in
 * Snapshot::busy as soon as it is posted, and an exception a job throws becomes the notice.
 * requestLogout aborts transfers before it queues a logout job. The tests hold jobs with Gate to
 * see the state mid-run, poll with idleWith until the queue drains, and drive a locked Worker's
 * periodic republishing with a FakeClock.
 */
#include "core/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/http/global.h"
#include "support/fake_clock.h"
#include "support/offline_config.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace halyx {
namespace {

using namespace std::chrono_literals;

// A job that holds the Worker until the test releases it.
struct Gate {
  // Set by the job once it runs, so the test knows the Worker has taken it. A promise can be set
  // once, so each Gate's job may run only once.
  std::promise<void> entered;
  std::promise<void> release;
  // Shared so that the job can wait on it while the test keeps release to set it.
  std::shared_future<void> released{release.get_future().share()};

  // The returned job holds a pointer to this Gate, so the Gate must outlive the job's run.
  std::function<void(Core&)> job() {
    return [this](Core&) {
      entered.set_value();
      released.wait();
    };
  }
};

class WorkerTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::filesystem::path dataDir = dir.path() / "profile";

  // Waits until no job is busy and condition holds on the same Snapshot. It returns whatever
  // test::waitFor reports.
  bool idleWith(Worker& worker, const std::function<bool(const Snapshot&)>& condition) {
    return test::waitFor([&] {
      const auto snapshot = worker.currentSnapshot();
      return snapshot->busy.empty() && condition(*snapshot);
    });
  }
};

// The constructor publishes a Snapshot before it returns and removes a leftover session.bin. No
// halyx.json exists, so the file is reported missing and locked.
TEST_F(WorkerTest, FirstSnapshotExistsBeforeAnyFrame) {
  std::filesystem::create_directories(dataDir);
  std::ofstream(dataDir / "session.bin") << "stale login";
  Worker worker(test::offlineConfig(dataDir), "work");
  const auto snapshot = worker.currentSnapshot();
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ(snapshot->profile, "work");
  EXPECT_FALSE(snapshot->fileExists);
  EXPECT_FALSE(snapshot->unlocked);
  EXPECT_TRUE(snapshot->busy.empty());
  EXPECT_FALSE(std::filesystem::exists(dataDir / "session.bin"));
}

TEST_F(WorkerTest, JobsRunInPostingOrder) {
  Worker worker(test::offlineConfig(dataDir), "p");
  std::mutex mutex;
  std::vector<int> ran;
  // Odd jobs carry the label "odd" and even ones none, so mixed labels must not reorder the queue.
  // The mutex guards ran against the Worker thread.
  for (int i = 0; i < 50; ++i) {
    worker.postJob(i % 2 ? "odd" : "", [&, i](Core&) {
      std::lock_guard lock(mutex);
      ran.push_back(i);
    });
  }
  ASSERT_TRUE(test::waitFor([&] {
    std::lock_guard lock(mutex);
    return ran.size() == 50;
  }));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(ran[i], i);
}

TEST_F(WorkerTest, PostedLabelShowsBeforeTheWorkerTakesTheJob) {
  Worker worker(test::offlineConfig(dataDir), "p");
  Gate gate;
  worker.postJob("First", gate.job());
  // After this wait the first job is running and blocked, so later posts stay queued.
  gate.entered.get_future().wait();
  EXPECT_EQ(worker.currentSnapshot()->busy, "First");

  worker.postJob("", [](Core&) {});
  EXPECT_EQ(worker.currentSnapshot()->busy, "First") << "an empty label changes nothing";

  worker.postJob("Second", [](Core&) {});
  EXPECT_EQ(worker.currentSnapshot()->busy, "Second") << "visible while the Worker is busy";

  gate.release.set_value();
  EXPECT_TRUE(idleWith(worker, [](const Snapshot&) { return true; }));
}

TEST_F(WorkerTest, EmptyLabelJobRunsWithAnEmptyBusy) {
  Worker worker(test::offlineConfig(dataDir), "p");
  std::promise<std::string> seen;
  // The job reads the Snapshot from the Worker thread while it is running.
  worker.postJob("", [&](Core&) { seen.set_value(worker.currentSnapshot()->busy); });
  EXPECT_EQ(seen.get_future().get(), "");
}

TEST_F(WorkerTest, FailureBecomesTheNoticeUntilTheNextSuccess) {
  Worker worker(test::offlineConfig(dataDir), "p");
  worker.postJob("Failing", [](Core&) { throw std::runtime_error("halyx is locked"); });
  ASSERT_TRUE(idleWith(worker, [](const Snapshot& s) { return !s.notice.empty(); }));
  EXPECT_EQ(worker.currentSnapshot()->notice, "halyx is locked");

  // The notice stays visible while the next job runs, and goes when it succeeds.
  std::promise<std::string> noticeDuringJob;
  // The notice is read inside the next job, so this shows the old notice is still published while
  // that job runs.
  worker.postJob("Next", [&](Core&) { noticeDuringJob.set_value(worker.currentSnapshot()->notice); });
  EXPECT_EQ(noticeDuringJob.get_future().get(), "halyx is locked");
  EXPECT_TRUE(idleWith(worker, [](const Snapshot& s) { return s.notice.empty(); }));

  // An int is not a std::exception, yet the test expects it to set a non-empty notice as well.
  worker.postJob("Odd", [](Core&) { throw 42; });
  EXPECT_TRUE(idleWith(worker, [](const Snapshot& s) { return !s.notice.empty(); }));
  worker.postJob("After", [](Core&) {});
  EXPECT_TRUE(idleWith(worker, [](const Snapshot& s) { return s.notice.empty(); }))
      << "a job after a non-standard exception still runs";
}

TEST_F(WorkerTest, ShutdownFinishesTheRunningJobAndDropsTheQueue) {
  auto worker = std::make_unique<Worker>(test::offlineConfig(dataDir), "p");
  Gate gate;
  std::atomic<bool> firstFinished{false};
  std::atomic<bool> queuedRan{false};
  worker->postJob("Running", [&](Core& core) {
    gate.job()(core);
    firstFinished = true;
  });
  gate.entered.get_future().wait();
  worker->postJob("Queued", [&](Core&) { queuedRan = true; });

  // The destructor runs on another thread because it blocks until the running job returns.
  std::thread destroyer([&] { worker.reset(); });
  // Give the destructor time to raise the stop flag before the running job ends.
  std::this_thread::sleep_for(200ms);
  gate.release.set_value();
  destroyer.join();

  EXPECT_TRUE(firstFinished);
  // The queued job is dropped instead of running after the stop.
  EXPECT_FALSE(queuedRan);
}

TEST_F(WorkerTest, LogoutAbortsTransfersThenRunsTheLogoutJob) {
  Worker worker(test::offlineConfig(dataDir), "p");
  Gate gate;
  worker.postJob("Exchanging", gate.job());
  gate.entered.get_future().wait();
  // Clears the global abort flag so that the check below shows requestLogout itself raised it.
  clearTransferAbort();

  worker.requestLogout();
  EXPECT_TRUE(transfersAborted()) << "a running exchange must see the abort at once";
  EXPECT_EQ(worker.currentSnapshot()->busy, "Logging out");
  // Written while the exchange job still blocks, so its removal below shows the logout job ran
  // after that job.
  std::ofstream(dataDir / "session.bin") << "stale";

  gate.release.set_value();
  EXPECT_TRUE(idleWith(worker, [](const Snapshot&) { return true; }));
  EXPECT_FALSE(std::filesystem::exists(dataDir / "session.bin"));
  EXPECT_FALSE(transfersAborted()) << "cleared when the Worker took the logout job";
  EXPECT_FALSE(worker.currentSnapshot()->unlocked);
}

TEST_F(WorkerTest, LogoutForgetsWhatTheLastAccountsJobsMade) {
  Worker worker(test::offlineConfig(dataDir), "p");
  // The job reaches the Worker through a pointer to write its results, which the following
  // Snapshot carries.
  Worker* results = &worker;
  worker.postJob("Making", [results](Core&) {
    results->results().createdCategoryId = "category";
    results->results().createdPostId = "post";
    results->results().createdCommunityId = "community";
    results->results().createdChannelId = "channel";
  });
  EXPECT_TRUE(idleWith(worker, [](const Snapshot& s) { return s.createdChannelId == "channel"; }));

  worker.requestLogout();
  EXPECT_TRUE(idleWith(worker, [](const Snapshot& s) { return s.busy.empty(); }));
  const auto after = worker.currentSnapshot();
  EXPECT_EQ(after->createdCategoryId, "");
  EXPECT_EQ(after->createdPostId, "");
  EXPECT_EQ(after->createdCommunityId, "") << "the next account on this window must not open it";
  EXPECT_EQ(after->createdChannelId, "");
}

TEST_F(WorkerTest, RepublishesTwiceASecondWhileLocked) {
  test::FakeClock clock;
  Worker worker(test::offlineConfig(dataDir), "p", clock);
  auto previous = worker.currentSnapshot();
  int publications = 0;
  std::vector<int> stepsBetween;
  int steps = 0;
  // The test expects each 100 ms step to be visible in currentSnapshot as soon as advance returns.
  // A publication is a new pointer, so comparing pointers counts them. Republishing every 500 ms
  // gives 10 s / 0.5 s = 20 publications, each 5 steps after the last.
  for (int i = 0; i < 100; ++i) {  // 10 seconds in steps of 100 ms
    clock.advance(100ms);
    ++steps;
    const auto current = worker.currentSnapshot();
    if (current == previous) continue;
    ++publications;
    stepsBetween.push_back(steps);
    steps = 0;
    previous = current;
  }
  EXPECT_EQ(publications, 20);
  for (const int between : stepsBetween) EXPECT_EQ(between, 5);
}

TEST_F(WorkerTest, LockedWorkerShowsAHalyxFileThatAppears) {
  test::FakeClock clock;
  Worker worker(test::offlineConfig(dataDir), "p", clock);
  EXPECT_FALSE(worker.currentSnapshot()->fileExists);
  // The file appears between publications and must show after one 500 ms period.
  std::ofstream(dataDir / "halyx.json") << "{}";
  clock.advance(500ms);
  EXPECT_TRUE(worker.currentSnapshot()->fileExists);
}

TEST_F(WorkerTest, SnapshotsShowTheFileWhileLockedAndItsProtectionWhileUnlocked) {
  Worker worker(test::offlineConfig(dataDir), "p");
  worker.postJob("Creating", [](Core& core) {
    // Creates and locks a file whose identity handle is alice. The locked Snapshot then reports
    // Hello but no PIN or verifier.
    core.halyxFile().create({{"identity", {{"handle", "alice"}}}}, "", true, std::nullopt);
    core.halyxFile().lock();
  });
  EXPECT_TRUE(idleWith(worker, [](const Snapshot& s) { return s.fileExists; }));
  auto locked = worker.currentSnapshot();
  EXPECT_EQ(locked->notice, "");
  EXPECT_FALSE(locked->unlocked);
  EXPECT_EQ(locked->fileAccountName, "alice");
  EXPECT_TRUE(locked->fileHasHello);
  EXPECT_FALSE(locked->fileHasPin);
  EXPECT_FALSE(locked->fileHasVerifier);
  EXPECT_EQ(locked->keyProtectionSummary, "");

  // Opens the file with an empty argument. Once it is unlocked, the Snapshot drops the file facts
  // and shows the key protection summary instead.
  worker.postJob("Unlocking", [](Core& core) { core.halyxFile().open(""); });
  EXPECT_TRUE(idleWith(worker, [](const Snapshot& s) { return s.unlocked; }));
  const auto open = worker.currentSnapshot();
  EXPECT_EQ(open->fileAccountName, "") << "file facts are shown only while locked";
  EXPECT_FALSE(open->fileHasHello);
  EXPECT_EQ(open->keyProtectionSummary,
            "owner-only file permissions (no OS key seal) + Windows Hello gate");

  // Logout locks again, so the summary clears and the file facts return.
  worker.requestLogout();
  EXPECT_TRUE(idleWith(worker, [](const Snapshot& s) { return !s.unlocked; }));
  EXPECT_EQ(worker.currentSnapshot()->keyProtectionSummary, "");
  EXPECT_EQ(worker.currentSnapshot()->fileAccountName, "alice");
}

TEST_F(WorkerTest, TellsThePublishListenerOnceTheNewSnapshotIsCurrent) {
  Worker worker(test::offlineConfig(dataDir), "p");
  std::atomic<bool> sawJobResult{false};
  Worker* watched = &worker;
  // The listener reaches the Worker through a pointer and reads the current Snapshot whenever it
  // is called.
  worker.setPublishListener([&, watched] {
    // By the time the listener hears of it, the Snapshot after the job is the current one.
    if (watched->currentSnapshot()->notice == "listen") sawJobResult = true;
  });
  worker.postJob("", [](Core&) { throw std::runtime_error("listen"); });
  EXPECT_TRUE(test::waitFor([&] { return sawJobResult.load(); }));

  std::atomic<int> calls{0};
  // Replacing the listener leaves only the new one, which the locked Worker's periodic
  // republishing calls without any job.
  worker.setPublishListener([&] { ++calls; });
  ASSERT_TRUE(test::waitFor([&] { return calls.load() > 0; })) << "a locked Worker republishes twice a second";
  // Setting nullptr removes the listener, so the publication after the failing job must not add a
  // call.
  worker.setPublishListener(nullptr);
  const int stopped = calls.load();
  worker.postJob("", [](Core&) { throw std::runtime_error("after"); });
  ASSERT_TRUE(idleWith(worker, [](const Snapshot& snapshot) { return snapshot.notice == "after"; }));
  EXPECT_EQ(calls.load(), stopped) << "a removed listener is not called again";
}

}  // namespace
}  // namespace halyx
