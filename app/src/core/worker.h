// worker.h: the thread that owns the Core. The UI posts Jobs, which run one at a time in posting
// order; between jobs the Worker polls the relays every second and runs maintenance every 8
// seconds. After every change it publishes a new Snapshot, the only thing the UI reads.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <string>
#include <thread>

#include "core/clock.h"
#include "core/config.h"
#include "core/core.h"
#include "core/state/snapshot.h"

namespace halyx {

// A unit of work for the Core. `run` reports failure by throwing; the message becomes the
// Snapshot's notice. A job that captured a secret wipes its copy after use.
struct Job {
  std::string label;  // shown while the job waits and runs; may be empty
  std::function<void(Core&)> run;
};

// Result texts that jobs leave for the screens. Written by jobs on the Worker thread only.
struct WorkerResults {
  std::string onboardingMessage;
  std::string pendingEmailId;
  std::string certificatePins;
  std::string createdCategoryId;
  std::string createdPostId;
  std::string createdCommunityId;
  std::string createdChannelId;
  std::optional<LinkOffer> linkOffer;  // the device a link code named, until approved or rejected
};

class Worker {
 public:
  // Builds the Core (which creates and locks the profile folder; its errors propagate), removes a
  // stale "session.bin", publishes the first Snapshot and starts the thread. Throws
  // std::system_error when the thread cannot be started.
  Worker(const AppConfig& config, std::string profile, Clock& clock = steadyClock());

  // Stops the thread: a running job finishes, queued jobs are dropped.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // UI thread: queues a job. A non-empty label shows in the very next Snapshot. Never blocks on
  // the Core.
  void postJob(std::string label, std::function<void(Core&)> run);

  // UI thread: the Snapshot to draw this frame.
  std::shared_ptr<const Snapshot> currentSnapshot() const;

  // UI thread: ends any running exchange at once and queues the logout.
  void requestLogout();

  // Any thread: `listener` runs on the Worker thread right after each Snapshot the Worker
  // publishes, so a program without a frame loop can wait for changes instead of asking. It must
  // return quickly and must not set a listener itself. Replaces an earlier listener, which is not
  // running once this returns and is never called again.
  void setPublishListener(std::function<void()> listener);

  // Worker thread only (inside a job): where jobs leave their result texts.
  WorkerResults& results() { return results_; }

 private:
  void loop();
  void runJob(Job job);
  void runPeriodicWork(Clock::TimePoint& lastPoll, Clock::TimePoint& lastMaintenance);
  void pollPendingLink();
  void pollRelays();
  void runMaintenance();
  void publishSnapshot(const std::string& label);

  WorkerResults results_;
  Core core_;
  std::string profile_;
  Clock& clock_;
  mutable std::mutex mutex_;  // guards queue_, stop_ and current_; never held during Core calls
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stop_ = false;
  std::string notice_;  // Worker thread only
  std::shared_ptr<const Snapshot> current_;
  std::mutex listenerMutex_;  // guards publishListener_ and is held while it runs
  std::function<void()> publishListener_;
  std::thread thread_;
};

}  // namespace halyx
