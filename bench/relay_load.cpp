// relay_load.cpp: the real halyx-relay under load from a generator that costs little per request
// (blocking OpenSSL clients, one TLS context for the run, pre-sealed tunnel bodies), against
// ceilings measured in the same run:
//   - GET /healthz on kept-alive connections and on a new TLS connection per request, against
//     nginx (TLS 1.3 only, the same certificate and key, two workers like the relay's two
//     threads) answering the same path: throughput ratios and latencies;
//   - a tunnel call on kept-alive connections: the relay's CPU time per call against the call's
//     floor, measured in-process: one HPKE open with the kept public key (one X25519, the key
//     schedule, AES-256-GCM of the 4 KiB class), the padded answer's seal and one replay record;
//   - the same tunnel load while as many junk calls run beside it: honest throughput against the
//     flood-free run, and the relay's resident memory during the flood;
//   - the one-second poll of every client, a tunnel GET /v1/messages of an empty queue with a
//     valid token on kept-alive connections: the relay's CPU time per call against its CPU time
//     per /healthz answer on the same kind of connection, measured just before.
// Run inside a loopback-only network namespace; needs nginx (bench/README.md).
#include <openssl/ssl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/dh.h"
#include "core/crypto/init.h"
#include "core/crypto/encoding.h"
#include "core/crypto/random.h"
#include "core/crypto/sign.h"
#include "core/wire/device_list.h"
#include "core/wire/tunnel.h"
#include "server/common/sqlite_store.h"
#include "server/relay/relay_api.h"
#include "support/net.h"
#include "support/process.h"
#include "support/sample_account.h"
#include "support/service_process.h"
#include "support/tunnel_client.h"

namespace {

using namespace halyx;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kClients = 4;
constexpr auto kPhase = 4s;
constexpr auto kHealthPhase = 2s;
constexpr int kRounds = 5;
constexpr std::size_t kSealedPerPhase = 24000;

// --- what the processes cost --------------------------------------------------------------

double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.empty()) return 0;
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stol(field);
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long residentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// The process and its children (nginx's workers).
std::vector<pid_t> withChildren(pid_t parent) {
  std::vector<pid_t> pids = {parent};
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (!std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream in(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    fields >> state >> ppid;
    if (ppid == parent) pids.push_back(std::stoi(name));
  }
  return pids;
}

double cpuSeconds(const std::vector<pid_t>& pids) {
  double total = 0;
  for (const pid_t pid : pids) total += cpuSeconds(pid);
  return total;
}

// --- the load generator -----------------------------------------------------------------

struct Target {
  std::string host;
  std::uint16_t port = 0;
};

// One TLS connection that writes a request and reads one HTTP/1.1 answer with a Content-Length.
class Connection {
 public:
  Connection(SSL_CTX* context, const Target& target)
      : fd_(test::connectTcp(target.host + ":" + std::to_string(target.port))), ssl_(SSL_new(context)) {
    SSL_set_fd(ssl_, fd_);
    ok_ = fd_ >= 0 && SSL_connect(ssl_) == 1;
  }
  ~Connection() {
    SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }

  // The answer's status, 0 when the exchange failed.
  int exchange(const std::string& request) {
    if (SSL_write(ssl_, request.data(), static_cast<int>(request.size())) != static_cast<int>(request.size())) return 0;
    std::string& in = buffer_;
    in.clear();
    std::size_t headEnd = std::string::npos;
    std::size_t total = 0;
    char chunk[16384];
    while (headEnd == std::string::npos || in.size() < total) {
      const int got = SSL_read(ssl_, chunk, sizeof chunk);
      if (got <= 0) return 0;
      in.append(chunk, static_cast<std::size_t>(got));
      if (headEnd == std::string::npos && (headEnd = in.find("\r\n\r\n")) != std::string::npos) {
        const auto length = in.find("ontent-Length: ");
        const std::size_t bodySize = length == std::string::npos ? 0 : std::stoul(in.substr(length + 15));
        total = headEnd + 4 + bodySize;
      }
    }
    return in.size() > 12 ? std::atoi(in.c_str() + 9) : 0;
  }

 private:
  int fd_;
  SSL* ssl_;
  bool ok_ = false;
  std::string buffer_;
};

// Requests handed out to the client threads: one fixed request, or each of a pre-sealed pool once.
class Requests {
 public:
  explicit Requests(std::string fixed) : fixed_(std::move(fixed)) {}
  explicit Requests(std::vector<std::string> pool) : pool_(std::move(pool)) {}
  const std::string* next() {
    if (pool_.empty()) return &fixed_;
    const std::size_t index = next_.fetch_add(1);
    return index < pool_.size() ? &pool_[index] : nullptr;
  }

 private:
  std::string fixed_;
  std::vector<std::string> pool_;
  std::atomic<std::size_t> next_{0};
};

struct LoadResult {
  double perSecond = 0;
  std::size_t done = 0;
  std::size_t failed = 0;
  double p50Ms = 0;
  double p99Ms = 0;
};

// `clients` threads send requests for `duration` (or until the pool runs out), each on one
// kept-alive connection or on a new connection per request.
LoadResult runLoad(SSL_CTX* context, const Target& target, Requests& requests, bool keepAlive, int clients,
                   std::chrono::milliseconds duration, const std::atomic<bool>* stopEarly = nullptr) {
  std::mutex mutex;
  std::vector<double> latencies;
  std::atomic<std::size_t> failed{0};
  const auto start = Clock::now();
  const auto end = start + duration;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      std::vector<double> mine;
      std::unique_ptr<Connection> connection;
      while (Clock::now() < end && !(stopEarly && *stopEarly)) {
        const std::string* request = requests.next();
        if (request == nullptr) break;
        const auto begun = Clock::now();
        if (!connection || !keepAlive) connection = std::make_unique<Connection>(context, target);
        const int status = connection->ok() ? connection->exchange(*request) : 0;
        if (status == 200) {
          mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begun).count());
        } else {
          ++failed;
          connection.reset();
        }
      }
      std::lock_guard lock(mutex);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  for (std::thread& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  LoadResult result;
  result.done = latencies.size();
  result.failed = failed;
  result.perSecond = static_cast<double>(latencies.size()) / seconds;
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    result.p50Ms = latencies[latencies.size() / 2];
    result.p99Ms = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
  }
  return result;
}

std::string healthzRequest(bool keepAlive) {
  return std::string("GET /healthz HTTP/1.1\r\nHost: bench\r\n") + (keepAlive ? "" : "Connection: close\r\n") + "\r\n";
}

std::string tunnelRequest(const Bytes& body) {
  return "POST /v1/tunnel HTTP/1.1\r\nHost: bench\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body.begin(), body.end());
}

// Sealed calls to the relay's key, each with its own enc so none is a replay. Name lookups of
// distinct names are charged to distinct budgets, as many honest callers would be.
std::vector<std::string> sealedCalls(const RelayTunnelKey& key, std::size_t count, const std::string& tag,
                                     bool junk) {
  std::vector<std::string> pool;
  pool.reserve(count);
  const std::int64_t now = test::nowMs();
  for (std::size_t i = 0; i < count; ++i) {
    const TunnelCall call = junk ? TunnelCall{"POST", "/v1/auth/challenge", "{}", "", now}
                                 : TunnelCall{"GET", "/v1/names/" + tag + std::to_string(i), "", "", now};
    pool.push_back(tunnelRequest(sealTunnelRequest(key.id, key.publicKey, call).body));
  }
  return pool;
}

// One inner call and its answer, through the tunnel or in-process.
using InnerPost = std::function<TunnelAnswer(const std::string& path, const nlohmann::json& body)>;

// A bearer token of a fresh account's only device, obtained as a client obtains one (the relay
// runs without the sign-up puzzle).
std::string signUpForToken(const InnerPost& post, const std::string& authority) {
  const Ed25519KeyPair aik = ed25519Generate();
  const Ed25519KeyPair device = ed25519Generate();
  const auto answerOf = [&post](const std::string& path, const nlohmann::json& body) {
    const TunnelAnswer answer = post(path, body);
    if (answer.status != 200) throw std::runtime_error(path + " failed: " + answer.body);
    return nlohmann::json::parse(answer.body);
  };
  answerOf("/v1/accounts", nlohmann::json(test::sampleDeviceList(aik, device, randomHex(16))));
  const std::string id = deviceIdFromKey(device.publicKey);
  const std::string nonce = answerOf("/v1/auth/challenge", {{"device", id}}).at("nonce");
  const Bytes sig = ed25519Sign(device.secretKey, "HalyxDM:auth:v1\n" + authority + "\n" + nonce);
  return answerOf("/v1/auth/token", {{"device", id}, {"nonce", nonce}, {"sig", base64Encode(sig)}}).at("token");
}

// Sealed reads of the token's device queue, each with its own enc.
std::vector<std::string> sealedFetches(const RelayTunnelKey& key, std::size_t count, const std::string& token) {
  std::vector<std::string> pool;
  pool.reserve(count);
  const std::int64_t now = test::nowMs();
  for (std::size_t i = 0; i < count; ++i) {
    const TunnelCall call{"GET", "/v1/messages", "", token, now};
    pool.push_back(tunnelRequest(sealTunnelRequest(key.id, key.publicKey, call).body));
  }
  return pool;
}

// --- the ceiling server -------------------------------------------------------------------

class Nginx {
 public:
  Nginx(const std::filesystem::path& dir, const test::TestPki& pki, const Target& target) : dir_(dir) {
    std::filesystem::create_directories(dir / "logs");
    std::ofstream conf(dir / "nginx.conf");
    conf << "worker_processes 2;\ndaemon off;\npid " << (dir / "nginx.pid").string() << ";\n"
         << "error_log " << (dir / "logs/error.log").string() << ";\n"
         << "events { worker_connections 4096; }\n"
         << "http {\n  access_log " << (dir / "logs/access.log").string() << " combined buffer=64k flush=1s;\n"
         << "  keepalive_requests 100000000;\n"
         << "  server {\n    listen " << target.host << ":" << target.port << " ssl;\n"
         << "    ssl_protocols TLSv1.3;\n    ssl_session_tickets off;\n    ssl_session_cache off;\n"
         << "    ssl_certificate " << pki.chainPem.string() << ";\n"
         << "    ssl_certificate_key " << pki.leafKeyPem.string() << ";\n"
         << "    location = /healthz { default_type text/plain; return 200 \"ok\"; }\n  }\n}\n";
    conf.close();
    process_ = std::make_unique<test::SpawnedProcess>(
        std::vector<std::string>{"/usr/sbin/nginx", "-p", dir.string(), "-c", (dir / "nginx.conf").string(), "-e",
                                 (dir / "logs/error.log").string()},
        test::cleanEnvironment());
  }
  pid_t pid() const { return process_->pid(); }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<test::SpawnedProcess> process_;
};

bool waitForPort(SSL_CTX* context, const Target& target) {
  for (int i = 0; i < 100; ++i) {
    Connection probe(context, target);
    if (probe.ok() && probe.exchange(healthzRequest(true)) == 200) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// --- the floor of a tunnel call -----------------------------------------------------------

// CPU time of the calling thread: the relay's side is measured as CPU time too, so neither
// counts the time other programs take on a shared machine.
double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// CPU seconds per call for the work no tunnel call can skip, measured in-process.
double tunnelFloor(const std::filesystem::path& dir) {
  X25519KeyPair key = x25519Generate();
  SqliteStore store(dir / "floor.sqlite");
  const int calls = 3000;
  std::vector<SealedTunnelRequest> sealed;
  for (int i = 0; i < calls; ++i) {
    sealed.push_back(sealTunnelRequest(7, key.publicKey, {"GET", "/v1/names/floor" + std::to_string(i), "", "", 1}));
  }
  const TunnelAnswer answer{200, R"({"taken":false})"};
  const std::int64_t now = test::nowMs();
  const double start = threadCpuSeconds();
  for (const SealedTunnelRequest& request : sealed) {
    const auto body = readTunnelBody(request.body);
    const auto opened = hpkeOpen(key.secretKey, key.publicKey, body->enc, tunnelInfo(7), {}, body->ciphertext,
                                 kTunnelExportContext, kTunnelExportSize);
    if (!opened || !store.recordTunnelCall(request.enc, now + 1000, now)) std::abort();
    const Bytes out = sealTunnelAnswer(request.enc, opened->exported, answer);
    if (out.size() != kTunnelResponseSaltSize + kTunnelMinSizeClass) std::abort();
  }
  return (threadCpuSeconds() - start) / calls;
}

// CPU seconds per empty-queue fetch inside the relay's API alone (token check, queue and drop
// reads, answer JSON), on a store file like the relay's, without the tunnel around it.
double emptyFetchInsideApi(const std::filesystem::path& dir) {
  SqliteStore store(dir / "fetch.sqlite");
  RelayApi api(store, RelayPolicy{"bench.api:443", 0});
  const std::int64_t now = test::nowMs();
  const std::string token = signUpForToken(
      [&](const std::string& path, const nlohmann::json& body) { return api.handle({"POST", path, body.dump(), "", now}, now); },
      "bench.api:443");
  const int calls = 20000;
  const double start = threadCpuSeconds();
  for (int i = 0; i < calls; ++i) {
    if (api.handle({"GET", "/v1/messages", "", token, now}, now).status != 200) std::abort();
  }
  return (threadCpuSeconds() - start) / calls;
}

void ratio(const std::string& measured, const std::string& baseline, double value, const std::string& target) {
  std::printf("ratio %s / %s = %.3g   (target %s)\n", measured.c_str(), baseline.c_str(), value, target.c_str());
}

}  // namespace

int main() {
  initCrypto();
  signal(SIGPIPE, SIG_IGN);
  char folder[] = "/tmp/halyx-bench-relay-XXXXXX";
  const std::filesystem::path root = mkdtemp(folder);
  int exitCode = 0;
  {
    test::ServiceProcess relay(test::ServiceKind::Relay, root / "relay", {"--signup-bits", "0"});
    test::TunnelClient client(relay.url(), relay.signingKey(), relay.pki().rootPem.string());
    const RelayTunnelKey key = *chooseTunnelKey(client.fetchKeyList());
    const Target relayTarget{"127.0.0.2", static_cast<std::uint16_t>(std::stoi(relay.authority().substr(10)))};
    const Target nginxTarget{"127.0.0.5", test::freeTcpPort("127.0.0.5")};
    Nginx nginx(root / "nginx", relay.pki(), nginxTarget);

    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    if (!waitForPort(context, relayTarget) || !waitForPort(context, nginxTarget)) {
      std::fprintf(stderr, "relay_load: the relay or nginx does not answer\n");
      return 1;
    }
    const auto relayPids = std::vector<pid_t>{relay.pid()};
    const auto nginxPids = withChildren(nginx.pid());

    std::printf("%d client threads, %lld s a /healthz phase, %lld s a tunnel phase; CPU is the server's user + "
                "system time\n",
                kClients, static_cast<long long>(kHealthPhase.count()), static_cast<long long>(kPhase.count()));
    for (const bool keepAlive : {true, false}) {
      const char* kind = keepAlive ? "kept-alive" : "new connection";
      // The machine is shared: the two servers take turns, and the median of the rounds' ratios
      // is the figure.
      std::vector<double> ratios;
      for (int round = 0; round < kRounds; ++round) {
        Requests relayHealth(healthzRequest(keepAlive));
        Requests nginxHealth(healthzRequest(keepAlive));
        double cpu = cpuSeconds(nginxPids);
        const LoadResult ceiling = runLoad(context, nginxTarget, nginxHealth, keepAlive, kClients, kHealthPhase);
        const double nginxCpu = (cpuSeconds(nginxPids) - cpu) / static_cast<double>(std::max<std::size_t>(ceiling.done, 1));
        cpu = cpuSeconds(relayPids);
        const LoadResult measured = runLoad(context, relayTarget, relayHealth, keepAlive, kClients, kHealthPhase);
        const double relayCpu =
            (cpuSeconds(relayPids) - cpu) / static_cast<double>(std::max<std::size_t>(measured.done, 1));
        std::printf("/healthz %s: relay %.0f/s (p50 %.2f ms, p99 %.2f ms, %.1f us CPU, %zu failed); nginx %.0f/s "
                    "(p50 %.2f ms, p99 %.2f ms, %.1f us CPU, %zu failed)\n",
                    kind, measured.perSecond, measured.p50Ms, measured.p99Ms, relayCpu * 1e6, measured.failed,
                    ceiling.perSecond, ceiling.p50Ms, ceiling.p99Ms, nginxCpu * 1e6, ceiling.failed);
        ratios.push_back(measured.perSecond / ceiling.perSecond);
      }
      std::sort(ratios.begin(), ratios.end());
      const double median = ratios[ratios.size() / 2];
      ratio(std::string("relay_healthz_") + (keepAlive ? "keepalive" : "new_connection"),
            std::string("nginx_healthz_") + (keepAlive ? "keepalive" : "new_connection"), median,
            ">= 0.8, median of " + std::to_string(kRounds) + " rounds");
      if (median < 0.8) exitCode = 3;
    }

    const double floor = tunnelFloor(root);
    Requests calls(sealedCalls(key, kSealedPerPhase, "alone", false));
    double cpu = cpuSeconds(relayPids);
    const LoadResult alone = runLoad(context, relayTarget, calls, true, 2, kPhase);
    const double perCall = (cpuSeconds(relayPids) - cpu) / static_cast<double>(std::max<std::size_t>(alone.done, 1));
    std::printf("tunnel call, kept-alive: %.0f/s (p50 %.2f ms, p99 %.2f ms, %zu failed), relay CPU %.1f us a call; "
                "floor %.1f us (HPKE open with the kept public key, padded answer seal, replay record)\n",
                alone.perSecond, alone.p50Ms, alone.p99Ms, alone.failed, perCall * 1e6, floor * 1e6);
    ratio("relay_cpu_per_tunnel_call", "tunnel_call_floor", perCall / floor, "<= 2");

    // The poll: the same two kept-alive clients, /healthz first as the baseline.
    Requests health(healthzRequest(true));
    cpu = cpuSeconds(relayPids);
    const LoadResult healthRun = runLoad(context, relayTarget, health, true, 2, kPhase);
    const double perHealth =
        (cpuSeconds(relayPids) - cpu) / static_cast<double>(std::max<std::size_t>(healthRun.done, 1));
    const std::string token = signUpForToken(
        [&client](const std::string& path, const nlohmann::json& body) {
          const auto exchange = client.call("POST", path, body.dump());
          return exchange.answer.value_or(TunnelAnswer{static_cast<int>(exchange.outerStatus), exchange.outerBody});
        },
        relay.authority());
    Requests fetches(sealedFetches(key, kSealedPerPhase, token));
    cpu = cpuSeconds(relayPids);
    const LoadResult fetched = runLoad(context, relayTarget, fetches, true, 2, kPhase);
    const double perFetch = (cpuSeconds(relayPids) - cpu) / static_cast<double>(std::max<std::size_t>(fetched.done, 1));
    const double insideApi = emptyFetchInsideApi(root);
    std::printf("empty-queue GET /v1/messages, kept-alive: %.0f/s (p50 %.2f ms, p99 %.2f ms, %zu failed), relay CPU "
                "%.1f us a call, of which %.1f us inside the API (token check, queue and drop reads, answer JSON, "
                "measured in-process); /healthz on the same connections %.0f/s, %.1f us a call\n",
                fetched.perSecond, fetched.p50Ms, fetched.p99Ms, fetched.failed, perFetch * 1e6, insideApi * 1e6,
                healthRun.perSecond, perHealth * 1e6);
    ratio("relay_cpu_per_empty_fetch", "relay_cpu_per_healthz_keepalive", perFetch / perHealth, "none: the poll's cost");
    ratio("relay_cpu_per_empty_fetch", "relay_cpu_per_tunnel_call", perFetch / perCall,
          "none: what the token and the queue add to a name lookup");

    Requests honest(sealedCalls(key, kSealedPerPhase, "flood", false));
    Requests junk(sealedCalls(key, kSealedPerPhase, "", true));
    std::atomic<bool> done = false;
    long peakKb = residentKb(relay.pid());
    const long startKb = peakKb;
    std::thread flood([&] { runLoad(context, relayTarget, junk, true, 2, kPhase, &done); });
    std::thread sampler([&] {
      while (!done) {
        peakKb = std::max(peakKb, residentKb(relay.pid()));
        std::this_thread::sleep_for(100ms);
      }
    });
    const LoadResult flooded = runLoad(context, relayTarget, honest, true, 2, kPhase);
    done = true;
    flood.join();
    sampler.join();
    std::printf("tunnel call beside a junk flood: %.0f/s (p99 %.2f ms, %zu failed); relay resident memory %ld kB "
                "before, %ld kB at most during the flood\n",
                flooded.perSecond, flooded.p99Ms, flooded.failed, startKb, peakKb);
    ratio("tunnel_calls_beside_flood", "tunnel_calls_alone", flooded.perSecond / alone.perSecond, ">= 0.5");
    SSL_CTX_free(context);
  }
  std::filesystem::remove_all(root);
  return exitCode;
}
