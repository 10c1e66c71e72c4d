// session.cpp: jobs run to their end.
#include "cli/session.h"

#include <future>
#include <stdexcept>

namespace halyx::cli {

Session::Session(const AppConfig& config, const std::string& profile) : worker_(config, profile) {}

std::shared_ptr<const Snapshot> Session::run(std::string label, std::function<void(Core&)> work, bool lockAfter) {
  auto outcome = std::make_shared<std::promise<std::shared_ptr<const Snapshot>>>();
  auto ready = outcome->get_future();
  worker_.postJob(std::move(label), std::move(work));
  // The Worker publishes a Snapshot, with the work's failure as its notice, before it runs the
  // next job: that one is the outcome.
  Worker* worker = &worker_;
  worker_.postJob("", [worker, outcome](Core&) { outcome->set_value(worker->currentSnapshot()); });
  if (lockAfter) {
    worker_.postJob("", [](Core& core) {
      if (core.isUnlocked()) core.logout();
    });
  }
  auto snapshot = ready.get();
  if (!snapshot->notice.empty()) throw std::runtime_error(snapshot->notice);
  return snapshot;
}

}  // namespace halyx::cli
