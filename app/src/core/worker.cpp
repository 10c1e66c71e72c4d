// worker.cpp: the Worker's job queue, loop and Snapshot publication.
#include "core/worker.h"

#include <exception>
#include <utility>

#include "core/board/board_setup.h"
#include "core/crypto/secret.h"
#include "core/devices/account_fetch.h"
#include "core/devices/device_link.h"
#include "core/forums/report_check.h"
#include "core/http/global.h"
#include "core/wire/device_list.h"

namespace halyx {
namespace {

using namespace std::chrono_literals;

// When idle the loop wakes at least every half second. Relay polls are spaced one second apart and
// maintenance eight, each measured from the last run.
constexpr auto kWakeInterval = 500ms;
constexpr auto kPollInterval = 1s;
constexpr auto kMaintenanceInterval = 8s;

// Copies the device and firmware status field by field into the snapshot.
void publishBoardStatus(Snapshot& snapshot, const BoardStatus& board) {
  snapshot.deviceConnected = board.connected;
  snapshot.deviceBlank = board.blank;
  snapshot.deviceMatches = board.matches;
  snapshot.deviceStatus = board.text;
  snapshot.firmwareSlotReady = board.slotReady;
  snapshot.firmwareSlotDeviceReady = board.slotDeviceReady;
  snapshot.firmwareSlotText = board.slotText;
  snapshot.accountFirmwarePath = board.accountImage;
  snapshot.accountFirmwareHere = board.accountImageHere;
}

}  // namespace

// The first snapshot is published before the thread starts, so currentSnapshot already has a value
// after construction. The thread starts last because loop uses the other members.
Worker::Worker(const AppConfig& config, std::string profile, Clock& clock)
    : core_(config), profile_(std::move(profile)), clock_(clock) {
  core_.deleteSessionFile();
  publishSnapshot("");
  thread_ = std::thread([this] { loop(); });
}

// stop_ is set under the mutex so the wait predicate cannot miss it. A job already running
// finishes before join returns, and queued jobs are dropped because the loop checks stop_ first.
Worker::~Worker() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

// A labelled job shows its label at once in a copy of the current snapshot, without calling the
// listener. The old snapshot is held in replaced so it is released after the mutex. Unlabelled
// jobs leave the snapshot unchanged.
void Worker::postJob(std::string label, std::function<void(Core&)> run) {
  std::shared_ptr<const Snapshot> replaced;
  {
    std::lock_guard lock(mutex_);
    if (!label.empty() && current_) {
      auto shown = std::make_shared<Snapshot>(*current_);
      shown->busy = label;
      replaced = std::exchange(current_, std::move(shown));
    }
    queue_.push_back(Job{std::move(label), std::move(run)});
  }
  wake_.notify_all();
}

std::shared_ptr<const Snapshot> Worker::currentSnapshot() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void Worker::requestLogout() {
  // The abort is requested at once on the caller's thread, not from inside the queued job. The job
  // then forgets the ids remembered from earlier creations.
  abortAllTransfers();
  postJob("Logging out", [this](Core& core) {
    core.logout();
    results_.createdCategoryId.clear();
    results_.createdPostId.clear();
    results_.createdCommunityId.clear();
    results_.createdChannelId.clear();
  });
}

void Worker::setPublishListener(std::function<void()> listener) {
  std::lock_guard lock(listenerMutex_);
  publishListener_ = std::move(listener);
}

void Worker::loop() {
  auto lastPoll = clock_.now() - 10s;  // the first poll and maintenance happen at once
  auto lastMaintenance = lastPoll;
  std::unique_lock lock(mutex_);
  while (true) {
    // Waits for a job, a stop or the half-second timeout. A queued job always goes before periodic
    // work, and the mutex is released while either runs, so postJob never waits on them.
    clock_.waitUntil(lock, wake_, clock_.now() + kWakeInterval,
                     [this] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    if (!queue_.empty()) {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      runJob(std::move(job));
    } else {
      lock.unlock();
      runPeriodicWork(lastPoll, lastMaintenance);
    }
    lock.lock();
  }
}

// The snapshot shows the label while the job runs. Success clears the previous notice, and any
// exception becomes the new notice.
void Worker::runJob(Job job) {
  clearTransferAbort();  // a previous logout's abort must not cut this job short
  publishSnapshot(job.label);
  try {
    job.run(core_);
    notice_.clear();
  } catch (const std::exception& error) {
    notice_ = error.what();
  } catch (...) {
    notice_ = "An unexpected error stopped the job.";
  }
  publishSnapshot("");
}

void Worker::runPeriodicWork(Clock::TimePoint& lastPoll, Clock::TimePoint& lastMaintenance) {
  // While locked the screens show device and firmware status, which change without any job.
  if (!core_.isUnlocked()) publishSnapshot("");
  // Nothing below runs until a second has passed since the last poll.
  if (clock_.now() - lastPoll < kPollInterval) return;
  // While a device link is pending, only its status is polled and relays wait.
  if (core_.hasPendingLink()) {
    pollPendingLink();
    publishSnapshot("");
    lastPoll = clock_.now();
    return;
  }
  // Returns without moving lastPoll, so every later wake checks again.
  if (!core_.isUnlocked() || core_.isRevoked()) return;
  pollRelays();
  lastPoll = clock_.now();
  if (lastPoll - lastMaintenance >= kMaintenanceInterval) {
    lastMaintenance = lastPoll;
    runMaintenance();
  }
  publishSnapshot("");
}

void Worker::pollPendingLink() {
  try {
    core_.pollLinkStatus();
  } catch (const std::exception& error) {
    notice_ = error.what();
  }
}

// Relay and maintenance failures are recorded by the relay parts themselves (relay status and
// alert log), so they are swallowed here and never become the notice.
void Worker::pollRelays() {
  for (const RelayKind kind : kRelayKinds) {
    if (!relayStatusOf(core_.relays().statuses, kind).enabled) continue;
    try {
      core_.fetchMessages(kind);
    } catch (const std::exception&) {
    }
  }
}

void Worker::runMaintenance() {
  const std::function<void()> tasks[] = {
      [this] { core_.rotateSignedPrekey(); },
      [this] { core_.refreshBoard(false); },
      [this] { core_.refreshCommunities(true); },
  };
  // Each task has its own try, so a failing one does not skip those after it.
  for (const auto& task : tasks) {
    try {
      task();
    } catch (const std::exception&) {
    }
  }
}

void Worker::publishSnapshot(const std::string& label) {
  // A new snapshot is built from scratch each time and a published one is never edited. Readers
  // holding the old pointer keep a valid copy.
  auto next = std::make_shared<Snapshot>();
  next->state = core_.state();
  next->fileExists = core_.halyxFileExists();
  next->unlocked = core_.isUnlocked();
  HalyxFileFacts facts;
  // Locked-file facts are read only while a file exists and is locked; otherwise readBoardStatus
  // gets default facts.
  if (next->fileExists && !next->unlocked) {
    facts = core_.halyxFile().lockedFacts();
    next->fileHasPin = facts.hasPin;
    next->fileHasHello = facts.needsHello;
    next->fileHasVerifier = facts.hasVerifier;
    next->fileAccountName = facts.savedName;
  }
  publishBoardStatus(*next, readBoardStatus(core_, facts));
  // A failing summary leaves the field at its default instead of stopping publication.
  try {
    next->keyProtectionSummary = core_.keyProtectionSummary();
  } catch (const std::exception&) {
  }
  next->safetyNumbers = core_.safetyNumbers();
  if (next->unlocked) next->ownDevices = readDeviceList(next->state.identity.myList);
  next->linkOffer = results_.linkOffer;
  if (const auto& link = core_.pendingLink()) {
    next->linkPending = true;
    next->linkCode = groupedDeviceId(deviceIdFromKey(link->keys.publicKey));
    next->linkFingerprint = linkFingerprint(link->keys.publicKey);
  }
  next->busy = label;
  next->notice = notice_;
  next->onboardingMessage = results_.onboardingMessage;
  next->pendingEmailId = results_.pendingEmailId;
  next->createdCategoryId = results_.createdCategoryId;
  next->createdPostId = results_.createdPostId;
  next->createdCommunityId = results_.createdCommunityId;
  next->createdChannelId = results_.createdChannelId;
  next->certificatePins = results_.certificatePins;
  next->profile = profile_;
  next->relays = core_.relays().statuses;
  next->wireLog = core_.relays().wireLog;
  next->communities = core_.communities();
  next->selectedChannel = core_.selectedChannel();
  next->board = core_.forumBoard();
  if (isForumModerator(next->board)) next->unseenReports = unseenReportCount(next->board, next->state.seenReports);
  next->avatars = core_.avatars();
  std::shared_ptr<const Snapshot> replaced;
  {
    std::lock_guard lock(mutex_);
    // The old snapshot is released when the function ends, outside mutex_. The listener runs under
    // its own mutex only, so it may call currentSnapshot without deadlock.
    replaced = std::exchange(current_, std::move(next));
  }
  std::lock_guard told(listenerMutex_);
  if (publishListener_) publishListener_();
}

}  // namespace halyx
