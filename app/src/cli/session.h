// session.h: halyx's hold on a profile. It runs the same Worker as the window (which builds the
// Core and takes the profile lock), posts the command's work as jobs and reads their outcome from
// the Snapshot published after them, as the window's screens do.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/config.h"
#include "core/state/snapshot.h"
#include "core/worker.h"

namespace halyx::cli {

class Session {
 public:
  // Builds the Worker on `profile`; throws the Core's texts ("This profile is already open in
  // another Halyx DM window." and the folder errors).
  Session(const AppConfig& config, const std::string& profile);

  // Runs `work` as one job and returns the Snapshot published right after it. Throws
  // std::runtime_error with the job's failure text. With `lockAfter` the account is locked in
  // the same run of the queue, so the Worker's background poll never starts between the work
  // and the end of the program.
  std::shared_ptr<const Snapshot> run(std::string label, std::function<void(Core&)> work, bool lockAfter = false);

  std::shared_ptr<const Snapshot> current() const { return worker_.currentSnapshot(); }

  // `listener` runs on the Worker thread after every publication (see Worker); nullptr stops it.
  void onPublish(std::function<void()> listener) { worker_.setPublishListener(std::move(listener)); }

  // Worker thread only: the Worker's result texts and link offer.
  WorkerResults& results() { return worker_.results(); }

 private:
  Worker worker_;
};

// Tells `listener` of every publication while it lives; once it is gone the listener is not
// running and is never called again, whichever way the owner's scope ends.
class PublishSubscription {
 public:
  PublishSubscription(Session& session, std::function<void()> listener) : session_(session) {
    session_.onPublish(std::move(listener));
  }
  ~PublishSubscription() { session_.onPublish(nullptr); }
  PublishSubscription(const PublishSubscription&) = delete;
  PublishSubscription& operator=(const PublishSubscription&) = delete;

 private:
  Session& session_;
};

}  // namespace halyx::cli
