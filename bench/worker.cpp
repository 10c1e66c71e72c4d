// worker.cpp: what the UI pays to talk to the Worker. currentSnapshot (once per frame) against a
// bare shared-pointer copy under a mutex, and a job's round trip through the queue (with its two
// Snapshot publications) against a bare hand-off of a function to another thread and back.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "core/worker.h"
#include "support/ratio.h"

namespace {

using namespace halyx;

struct BenchProfile {
  BenchProfile() {
    char folder[] = "/tmp/halyx-bench-XXXXXX";
    root = mkdtemp(folder);
    config.dataDir = root / "profile";
    config.relay(RelayKind::Local).enabled = false;
    config.relay(RelayKind::Duz).enabled = false;
  }
  ~BenchProfile() { std::filesystem::remove_all(root); }
  std::filesystem::path root;
  AppConfig config;
};

void BM_CurrentSnapshot(benchmark::State& state) {
  BenchProfile profile;
  Worker worker(profile.config, "bench");
  for (auto _ : state) benchmark::DoNotOptimize(worker.currentSnapshot());
}
BENCHMARK(BM_CurrentSnapshot);

void BM_SharedPtrCopyUnderMutex(benchmark::State& state) {
  std::mutex mutex;
  const auto shared = std::make_shared<const Snapshot>();
  for (auto _ : state) {
    std::lock_guard lock(mutex);
    benchmark::DoNotOptimize(std::shared_ptr<const Snapshot>(shared));
  }
}
BENCHMARK(BM_SharedPtrCopyUnderMutex);

void BM_JobRoundTrip(benchmark::State& state) {
  BenchProfile profile;
  Worker worker(profile.config, "bench");
  for (auto _ : state) {
    std::promise<void> done;
    worker.postJob("", [&done](Core&) { done.set_value(); });
    done.get_future().wait();
  }
}
BENCHMARK(BM_JobRoundTrip)->UseRealTime();

// The same hand-off with a plain queue, mutex and condition variable, and no Snapshots.
void BM_BareThreadHandOff(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  bool stop = false;
  std::thread consumer([&] {
    std::unique_lock lock(mutex);
    while (true) {
      wake.wait(lock, [&] { return stop || !queue.empty(); });
      if (stop) return;
      auto task = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  });
  for (auto _ : state) {
    std::promise<void> done;
    {
      std::lock_guard lock(mutex);
      queue.push_back([&done] { done.set_value(); });
    }
    wake.notify_all();
    done.get_future().wait();
  }
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  wake.notify_all();
  consumer.join();
}
BENCHMARK(BM_BareThreadHandOff)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return halyx::bench::runWithRatios(argc, argv,
                                     {{"BM_CurrentSnapshot", "BM_SharedPtrCopyUnderMutex"},
                                      {"BM_JobRoundTrip/real_time", "BM_BareThreadHandOff/real_time"}});
}
