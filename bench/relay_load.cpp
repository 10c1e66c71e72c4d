// relay_load.cpp: what the sealed tunnel costs the relay under load. N client threads each send
// sealed calls (GET /v1/names/...) on a fresh TLS 1.3 connection per call, as the program does,
// to a real halyx-relay; the baseline is the same relay answering GET /healthz on fresh TLS
// connections in the same run. Prints the throughput ratio, p50 and p99.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "core/crypto/init.h"
#include "support/ratio.h"
#include "support/service_process.h"
#include "support/tunnel_client.h"

namespace {

using namespace halyx;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 8;

struct Relay {
  Relay() {
    char folder[] = "/tmp/halyx-bench-relay-XXXXXX";
    root = mkdtemp(folder);
    service = std::make_unique<test::ServiceProcess>(test::ServiceKind::Relay, root,
                                                     std::vector<std::string>{"--anonymous-rate", "1000000"});
    client = std::make_unique<test::TunnelClient>(service->url(), service->signingKey(), service->pki().rootPem.string());
    key = *chooseTunnelKey(client->fetchKeyList());
  }
  ~Relay() {
    service.reset();
    std::filesystem::remove_all(root);
  }
  std::filesystem::path root;
  std::unique_ptr<test::ServiceProcess> service;
  std::unique_ptr<test::TunnelClient> client;
  RelayTunnelKey key;
};

Relay& relay() {
  static Relay shared;
  return shared;
}

// Latencies of every request of one benchmark, across its threads.
struct Latencies {
  std::mutex mutex;
  std::vector<double> ms;
  void add(const std::vector<double>& more) {
    std::lock_guard lock(mutex);
    ms.insert(ms.end(), more.begin(), more.end());
  }
  void report(benchmark::State& state) {
    std::lock_guard lock(mutex);
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    ms.clear();
  }
};

template <class Request>
void runLoad(benchmark::State& state, Latencies& latencies, const Request& request) {
  Relay& shared = relay();
  std::vector<double> mine;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!request(shared)) state.SkipWithError("request failed");
    mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  latencies.add(mine);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) latencies.report(state);
}

void BM_TunnelCall(benchmark::State& state) {
  static Latencies latencies;
  runLoad(state, latencies, [](Relay& shared) {
    const test::TunnelExchange exchange =
        shared.client->call("GET", "/v1/names/bench_user", "", "", std::nullopt, shared.key);
    return exchange.answer && exchange.answer->status == 200;
  });
}
BENCHMARK(BM_TunnelCall)->Threads(kClients)->UseRealTime()->MinTime(5.0);

void BM_HealthzOnFreshTls(benchmark::State& state) {
  static Latencies latencies;
  runLoad(state, latencies, [](Relay& shared) { return shared.client->get("/healthz").status == 200; });
}
BENCHMARK(BM_HealthzOnFreshTls)->Threads(kClients)->UseRealTime()->MinTime(5.0);

}  // namespace

int main(int argc, char** argv) {
  initCrypto();
  relay();
  // Time per request: the ratio above 1 is the tunnel's cost; its inverse is the share of the
  // TLS-only throughput that the tunnel path keeps.
  return halyx::bench::runWithRatios(argc, argv,
                                     {{"BM_TunnelCall/min_time:5.000/real_time/threads:8",
                                       "BM_HealthzOnFreshTls/min_time:5.000/real_time/threads:8"}});
}
