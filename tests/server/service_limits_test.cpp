// service_limits_test.cpp: the real halyx-relay and halyx-mail under the attacks that used to
// deny service or grow their storage: a flood of junk calls during honest logins, thousands of
// idle connections under a 1024-file limit, slow uploads of large bodies, far-future calls, PIN
// guesses across a restart, deeply nested plaintexts; and what a TLS front or the log can learn
// from answer sizes and log lines.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "core/crypto/encoding.h"
#include "core/crypto/hash.h"
#include "core/crypto/hpke.h"
#include "core/crypto/random.h"
#include "core/wire/pin_records.h"
#include "relay_fixture.h"
#include "support/net.h"
#include "support/service_process.h"
#include "support/temp_dir.h"
#include "support/tunnel_client.h"

namespace halyx::test {
namespace {

using namespace std::chrono_literals;

// A TLS 1.3 connection that sends whatever the test wants, as an attacker's client would. It
// checks no certificate: the test needs only the bytes on the wire.
class RawTls {
 public:
  // Members are built in declaration order, so the context exists before SSL_new uses it. A
  // negative descriptor leaves connected() false, because the && skips the handshake.
  explicit RawTls(const std::string& authority)
      : fd_(connectTcp(authority)), context_(SSL_CTX_new(TLS_client_method())), ssl_(SSL_new(context_)) {
    SSL_set_fd(ssl_, fd_);
    connected_ = fd_ >= 0 && SSL_connect(ssl_) == 1;
  }
  // Frees the SSL object before the context it was made from, then closes the socket if one was
  // opened.
  ~RawTls() {
    SSL_free(ssl_);
    SSL_CTX_free(context_);
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would free the same SSL object and context, and close the same descriptor, twice.
  RawTls(const RawTls&) = delete;
  RawTls& operator=(const RawTls&) = delete;

  bool connected() const { return connected_; }
  // Succeeds only when SSL_write takes every byte in one call, so a short write counts as failure.
  bool send(std::string_view bytes) {
    return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
  }
  // What arrives within `wait`, empty when nothing does.
  std::string receive(std::chrono::milliseconds wait) {
    // The socket receive timeout makes SSL_read give up after `wait` instead of blocking, which
    // lets callers poll a connection that has gone quiet.
    timeval timeout{0, static_cast<suseconds_t>(std::chrono::microseconds(wait).count())};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buffer[4096];
    // One read returns at most 4096 bytes, so callers loop. A timeout, a closed connection and an
    // error all come back empty.
    const int got = SSL_read(ssl_, buffer, sizeof buffer);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
  }

 private:
  int fd_;
  SSL_CTX* context_;
  SSL* ssl_;
  bool connected_ = false;
};

// A number from /proc/<pid>/status, such as VmRSS in kB.
long procStatus(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // Matches "name:" at the start of a line. std::stol skips the spaces after it and stops at the
    // unit, so "VmRSS:   20480 kB" gives 20480. The result is -1 when the file or field is
    // missing.
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  }
  return -1;
}

// User plus system CPU time of a process, in clock ticks.
long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces or ")", so parsing starts after the last ")"
  // and the space after it, at field 3.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  // Fields 14 and 15 are utime and stime.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stol(field);
  }
  return ticks;
}

// Rows of a table in a service's store, through a read-only connection of the test's own.
std::int64_t storedRows(const std::filesystem::path& dataDir, const std::string& table) {
  sqlite3* db = nullptr;
  // The connection is read-only so the test never writes to the store the service is using.
  EXPECT_EQ(sqlite3_open_v2((dataDir / "store.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, ("SELECT COUNT(*) FROM " + table).c_str(), -1, &count, nullptr);
  // The count is -1 when the statement could not be prepared or gave no row, such as for a missing
  // table.
  const std::int64_t rows = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
  sqlite3_finalize(count);
  sqlite3_close(db);
  return rows;
}

class Service {
 public:
  explicit Service(std::vector<std::string> args, ServiceKind kind = ServiceKind::Relay,
                   std::vector<std::string> launcher = {})
      : service(kind, dir.path(), std::move(args), "127.0.0.2", std::move(launcher)),
        client(service.url(), service.signingKey(), service.pki().rootPem.string()),
        key(*chooseTunnelKey(client.fetchKeyList())) {}

  // The callable sends one tunnel call with the chosen key and fails the test on any outer status
  // but 200. It turns a missing answer into status 0, "no answer". It captures this, so it must
  // not outlive the Service.
  InnerCall inner() {
    return [this](const std::string& method, const std::string& path, const std::string& body,
                  const std::string& token) {
      const TunnelExchange exchange = client.call(method, path, body, token, std::nullopt, key);
      EXPECT_EQ(exchange.outerStatus, 200) << exchange.outerBody;
      return exchange.answer.value_or(TunnelAnswer{0, "no answer"});
    };
  }

  TempDir dir;
  ServiceProcess service;
  TunnelClient client;
  RelayTunnelKey key;
};

class EveryService : public ::testing::TestWithParam<ServiceKind> {};

// Each TEST_P on EveryService runs once against the relay and once against the mail service.
INSTANTIATE_TEST_SUITE_P(RelayAndMail, EveryService, ::testing::Values(ServiceKind::Relay, ServiceKind::Mail),
                         [](const auto& info) { return info.param == ServiceKind::Relay ? "Relay" : "Mail"; });

// Calls stamped at either end of the int64 range, or a day early or late, get clock_skew and leave
// tunnel_calls unchanged. The later call without an explicit stamp adds exactly one row, which
// shows that the count does move.
TEST_P(EveryService, FarFutureAndFarPastCallsStoreNothing) {
  Service running({}, GetParam());
  const std::int64_t before = storedRows(running.service.dataDir(), "tunnel_calls");
  const std::vector<std::int64_t> stamps = {std::numeric_limits<std::int64_t>::max(),
                                            std::numeric_limits<std::int64_t>::min(), nowMs() + 24LL * 3600 * 1000,
                                            nowMs() - 24LL * 3600 * 1000};
  for (const std::int64_t ts : stamps) {
    for (int i = 0; i < 5; ++i) {
      const TunnelExchange exchange = running.client.call("GET", "/v1/names/abc", "", "", ts, running.key);
      ASSERT_TRUE(exchange.answer) << ts;
      EXPECT_EQ(exchange.answer->body, R"({"error":"clock_skew"})") << ts;
    }
  }
  EXPECT_EQ(storedRows(running.service.dataDir(), "tunnel_calls"), before);
  running.client.call("GET", "/v1/names/abc", "", "", std::nullopt, running.key);
  EXPECT_EQ(storedRows(running.service.dataDir(), "tunnel_calls"), before + 1) << "a call on time is recorded";
}

TEST_P(EveryService, TheLogShowsTheInnerStatusClassAndOnlyShortPrintableFields) {
  Service running({}, GetParam());
  running.client.call("GET", "/v1/names/alice_secret_name", "", "", std::nullopt, running.key);
  running.client.call("GET", "/v1/nothing/alice_secret_name", "", "", std::nullopt, running.key);
  HttpRequest odd;
  // A 12000-byte method gets 405 and must reach the log cut to sixteen characters and "...".
  odd.method = std::string(12000, 'A');
  odd.url = running.service.url() + "/healthz";
  odd.caFile = running.service.pki().rootPem.string();
  EXPECT_EQ(performHttpRequest(odd).status, 405);

  std::string log;
  // Output lags the calls, so this waits up to 50 × 100 ms = 5 s for the long method's line.
  for (int i = 0; i < 50 && log.find("AAA") == std::string::npos; ++i) {
    std::this_thread::sleep_for(100ms);
    log = running.service.output();
  }
  // A tunnel call logs as the outer POST and 200 plus only the inner status class. The 2xx line is
  // required of the relay alone, and the 4xx line for the unknown route is required of both.
  if (GetParam() == ServiceKind::Relay) {
    EXPECT_NE(log.find("POST 200 2xx "), std::string::npos) << log;
  }
  EXPECT_NE(log.find("POST 200 4xx "), std::string::npos) << log;
  EXPECT_NE(log.find("\nAAAAAAAAAAAAAAAA... 405 - "), std::string::npos) << log;
  EXPECT_EQ(log.find("alice_secret_name"), std::string::npos);
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LT(line.size(), 80u) << line.substr(0, 80);
  }
}

// With --anonymous-rate 10, the flood of up to 400 junk calls should draw 429s. The test waits up
// to 300 × 50 ms = 15 s for five of them, then checks that honest sign-up, token, lookup and PIN
// calls still get real answers.
TEST(RelayUnderAttack, HonestSignUpLoginAndLookupsSucceedDuringAJunkFlood) {
  Service running({"--signup-bits", "4", "--anonymous-rate", "10"});
  std::atomic<bool> stop = false;
  std::atomic<int> refused = 0;
  std::thread flood([&] {
    const std::vector<std::pair<std::string, std::string>> junk = {
        {"/v1/auth/challenge", "{}"}, {"/v1/pin/challenge", "[]"}, {"/v1/accounts", "x"}, {"/v1/auth/token", "{}"}};
    for (std::size_t i = 0; i < 400 && !stop; ++i) {
      const auto& [path, body] = junk[i % junk.size()];
      const TunnelExchange exchange = running.client.call("POST", path, body, "", std::nullopt, running.key);
      if (exchange.answer && exchange.answer->status == 429) ++refused;
    }
  });
  for (int i = 0; i < 300 && refused < 5; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_GE(refused.load(), 5) << "the flood is over its budget";

  const TestAccount alice("alice", 1);
  EXPECT_EQ(publish(running.inner(), alice.listBody(1)).status, 200);
  EXPECT_EQ(tokenOf(requestToken(running.inner(), running.service.authority(), alice, 0)).size(), 64u);
  EXPECT_EQ(field(running.inner()("GET", "/v1/names/alice", "", ""), "taken"), true);
  // alice has no PIN, so no_pin_check rather than 429 shows that the call was answered on its
  // merits.
  EXPECT_EQ(field(running.inner()("POST", "/v1/pin/challenge", R"({"user":"alice"})", ""), "error"), "no_pin_check");
  // The flood thread holds running by reference, so it is stopped and joined before running is
  // destroyed.
  stop = true;
  flood.join();
}

TEST(RelayUnderAttack, AHealthCheckAnswersWhile2000IdleConnectionsAreHeldUnderA1024FileLimit) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // The test itself holds 2000 sockets plus its own files, so it needs a hard limit of at least
  // 2200 and raises its soft limit to that.
  if (limit.rlim_max < 2200) GTEST_SKIP() << "this machine allows " << limit.rlim_max << " open files";
  const rlimit raised{limit.rlim_max, limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  // The relay under a 1024-file limit must report a cap of 960 connections, 64 below the limit.
  Service running({}, ServiceKind::Relay, {"/usr/bin/prlimit", "--nofile=1024:1024", "--"});
  EXPECT_NE(running.service.output().find("(at most 960 connections)"), std::string::npos)
      << running.service.output();

  std::vector<int> idle;
  for (int i = 0; i < 2000; ++i) {
    const int fd = connectTcp(running.service.authority());
    if (fd >= 0) idle.push_back(fd);
  }
  EXPECT_EQ(idle.size(), 2000u);
  // Connections still queued in the kernel are accepted and shed for a moment; a relay that spun on
  // accept() would then keep one core busy, while one that backs off uses a fraction of it.
  std::this_thread::sleep_for(1s);
  const long ticks = cpuTicks(running.service.pid());
  std::this_thread::sleep_for(2s);
  // _SC_CLK_TCK is ticks per second, so using under that many ticks in two seconds means under
  // half a core.
  EXPECT_LT(cpuTicks(running.service.pid()) - ticks, sysconf(_SC_CLK_TCK)) << "the relay does not spin";
  const HttpResponse health = running.client.get("/healthz");
  EXPECT_EQ(health.status, 200) << health.error;
  EXPECT_EQ(running.client.call("GET", "/v1/names/abc", "", "", std::nullopt, running.key).outerStatus, 200);
  for (const int fd : idle) ::close(fd);
  setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(RelayUnderAttack, SlowUploadsOfLargeBodiesStayWithinTheirMemoryBound) {
  // A write to a connection the relay closed would otherwise raise SIGPIPE and end the test
  // process.
  signal(SIGPIPE, SIG_IGN);
  Service running({"--max-large-bodies", "2"});
  ASSERT_EQ(running.client.get("/healthz").status, 200);
  const pid_t pid = running.service.pid();
  const long before = procStatus(pid, "VmRSS");
  const std::string head = "POST /v1/tunnel HTTP/1.1\r\nHost: relay\r\nContent-Type: application/octet-stream\r\n"
                           "Content-Length: " + std::to_string(kTunnelMaxBody) + "\r\n\r\n";
  const std::string part(64 * 1024, 'x');
  std::vector<std::unique_ptr<RawTls>> uploads;
  int busy = 0;
  for (int i = 0; i < 16; ++i) {
    auto upload = std::make_unique<RawTls>(running.service.authority());
    ASSERT_TRUE(upload->connected());
    ASSERT_TRUE(upload->send(head));
    // With --max-large-bodies 2, uploads beyond two should get 503 right after their head.
    // rfind(..., 0) == 0 tests that the reply starts with that status line.
    if (upload->receive(300ms).rfind("HTTP/1.1 503", 0) == 0) {
      ++busy;
      continue;
    }
    // 64 parts of 64 KiB make 4 MiB. The loop stops early if a write fails.
    for (int sent = 0; sent < 64 && upload->send(part); ++sent) {
    }
    uploads.push_back(std::move(upload));  // 4 MiB in, the rest never comes
  }
  EXPECT_EQ(busy, 14);
  std::this_thread::sleep_for(500ms);
  // VmRSS is in kB, so the bound below is 32 MiB.
  const long grown = procStatus(pid, "VmRSS") - before;
  // Two bodies of at most 8 MiB each, with room for the allocator; sixteen 4 MiB uploads would
  // take 64 MiB.
  EXPECT_LT(grown, 32 * 1024) << "kB";
  EXPECT_EQ(running.client.get("/healthz").status, 200);
  EXPECT_EQ(running.client.call("GET", "/v1/names/abc", "", "", std::nullopt, running.key).outerStatus, 200);
}

// With --pin-tries 2, two wrong proofs get 401 and the third is refused even with the right check.
// The lockout must hold across a restart, with one pin_tries row in the store.
TEST(RelayUnderAttack, ARestartKeepsAPinLockout) {
  Service running({"--signup-bits", "4", "--pin-tries", "2"});
  const TestAccount alice("alice", 1);
  ASSERT_EQ(publish(running.inner(), alice.listBody(1)).status, 200);
  const std::string token = tokenOf(requestToken(running.inner(), running.service.authority(), alice, 0));
  const PinRecord record = signedPinRecord(alice, 0, alice.mailbox, "alice");
  ASSERT_EQ(running.inner()("POST", "/v1/pin", record.body(), token).status, 200);
  // Each proof asks for a fresh challenge and returns any non-200 answer as is. It then sends the
  // base64 HMAC-SHA256 of pinProofMessage for alice and the nonce, keyed by the given check.
  const auto prove = [&running](ByteView check) {
    const TunnelAnswer asked = running.inner()("POST", "/v1/pin/challenge", R"({"user":"alice"})", "");
    if (asked.status != 200) return asked;
    const std::string nonce = field(asked, "nonce").get<std::string>();
    const std::string proof = base64Encode(hmacSha256(check, pinProofMessage("alice", nonce)));
    return running.inner()("POST", "/v1/pin/prove",
                           nlohmann::json{{"user", "alice"}, {"nonce", nonce}, {"proof", proof}}.dump(), "");
  };
  const Bytes wrong = randomBytes(32);
  EXPECT_EQ(prove(wrong).status, 401);
  EXPECT_EQ(prove(wrong).status, 401);
  EXPECT_EQ(field(prove(record.check), "error"), "too_many_tries");

  running.service.restart();
  EXPECT_EQ(field(prove(record.check), "error"), "too_many_tries") << "the lockout survives the restart";
  EXPECT_EQ(storedRows(running.service.dataDir(), "pin_tries"), 1);
}

// The pad holds 1 << 20 = 1048576 "[" and as many "]", over a million levels of nesting. The relay
// must answer 400 and still serve the next call.
TEST(RelayUnderAttack, ADeeplyNestedPlaintextIsRefusedAndTheRelayGoesOn) {
  Service running({});
  std::string nested = R"({"b":"","m":"GET","p":"/v1/names/abc","pad":)";
  nested += std::string(1 << 20, '[') + std::string(1 << 20, ']') + R"(,"t":"","ts":1})";
  const HpkeSealed sealed =
      hpkeSeal(running.key.publicKey, tunnelInfo(running.key.id), {}, nested, kTunnelExportContext, kTunnelExportSize);
  // The body is the 4-byte key id in big-endian order, then the HPKE encapsulated key, then the
  // ciphertext. Id 0x01020304 gives bytes 01 02 03 04.
  const Bytes keyId = {static_cast<std::uint8_t>(running.key.id >> 24), static_cast<std::uint8_t>(running.key.id >> 16),
                       static_cast<std::uint8_t>(running.key.id >> 8), static_cast<std::uint8_t>(running.key.id)};
  const Bytes body = concatBytes({keyId, sealed.enc, sealed.ciphertext});
  const HttpResponse response = running.client.postRaw(body);
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.body, "bad request");
  EXPECT_EQ(running.client.call("GET", "/v1/names/abc", "", "", std::nullopt, running.key).outerStatus, 200);
}

// Requests sent in one go on one connection: each answer comes whole and in order, with its
// type, no-store and its length, "Connection: close" on the one that ends the connection, and
// nothing after it.
TEST_P(EveryService, AnswersRequestsSentTogetherInOrderWithTheirHeads) {
  // The HTTP/1.0 request ends the connection, so its answer carries Connection: close and the
  // fifth request gets no answer.
  Service running({}, GetParam());
  struct Case {
    std::string request;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nCache-Control: no-store\r\nContent-Length: 2\r\n\r\nok"},
      {"POST /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain\r\nCache-Control: no-store\r\n"
       "Content-Length: 18\r\n\r\nmethod not allowed"},
      {"GET /v1/tunnel HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain\r\nCache-Control: no-store\r\n"
       "Content-Length: 18\r\n\r\nmethod not allowed"},
      {"GET /nothing HTTP/1.0\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nCache-Control: no-store\r\nConnection: close\r\n"
       "Content-Length: 9\r\n\r\nnot found"},
      {"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n", ""}};
  std::string requests;
  std::string answers;
  for (const Case& c : cases) {
    requests += c.request;
    answers += c.answer;
  }
  RawTls connection(running.service.authority());
  ASSERT_TRUE(connection.connected());
  ASSERT_TRUE(connection.send(requests));
  std::string received;
  // Reads until the expected number of bytes has arrived or a read waits 2 s with nothing.
  for (std::string piece; received.size() < answers.size() && !(piece = connection.receive(2000ms)).empty();) {
    received += piece;
  }
  EXPECT_EQ(received, answers);
  EXPECT_EQ(connection.receive(500ms), "") << "nothing is answered after the connection was closed";
}

// A taken name, a free name, a malformed name and an unknown route give different inner bodies.
// Every outer body must still be the response salt plus the smallest size class, so the size does
// not reveal the result.
TEST(RelayAnswers, SizesSayNothingAboutTheResult) {
  Service running({"--signup-bits", "4"});
  const TestAccount alice("alice", 1);
  ASSERT_EQ(publish(running.inner(), alice.listBody(1)).status, 200);
  struct Case {
    std::string path;
    std::string body;
  };
  const std::vector<Case> cases = {{"/v1/names/alice", R"({"taken":true})"},
                                   {"/v1/names/nobody", R"({"taken":false})"},
                                   {"/v1/names/No!", R"({"error":"invalid_username"})"},
                                   {"/v1/nothing", R"({"error":"not_found"})"}};
  for (const Case& c : cases) {
    const TunnelExchange exchange = running.client.call("GET", c.path, "", "", std::nullopt, running.key);
    ASSERT_TRUE(exchange.answer) << c.path;
    EXPECT_EQ(exchange.answer->body, c.body) << c.path;
    EXPECT_EQ(exchange.outerBody.size(), kTunnelResponseSaltSize + kTunnelMinSizeClass) << c.path;
  }
}

}  // namespace
}  // namespace halyx::test
