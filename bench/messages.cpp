// messages.cpp: direct messages from one client to another through the local relay (loopback,
// TLS, the sealed tunnel), in bursts: 100 sends, then the receiver's poll, which reads the queue,
// opens and stores every message, saves and acknowledges. Against the same tunnel calls made on
// their own: the 100 POSTs with envelopes of the same size, then the GETs and the
// acknowledgement, through the same client transport. The ratio says what the message path
// (ratchet, signatures, sealing, the account saves) adds to the calls it needs.
// Run inside a loopback-only network namespace (bench/README.md).
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/crypto/init.h"
#include "core/relay/relay_call.h"
#include "core/relay/relay_error.h"
#include "support/local_stack.h"
#include "support/people.h"

namespace {

using namespace halyx;
using Clock = std::chrono::steady_clock;

constexpr int kBurst = 100;
constexpr int kRounds = 5;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One burst of real messages: alice sends, bob polls until everything arrived.
double messageBurst(Core& alice, Core& bob, int round) {
  const std::size_t before = test::textsWith(bob, "alice").size();
  const auto start = Clock::now();
  for (int i = 0; i < kBurst; ++i) {
    alice.sendMessage(RelayKind::Duz, "bob", "round " + std::to_string(round) + " message " + std::to_string(i) +
                                                  std::string(80, '.'),
                      false);
  }
  while (test::textsWith(bob, "alice").size() < before + kBurst) bob.fetchMessages(RelayKind::Duz);
  return secondsSince(start);
}

HttpResponse checkedCall(Core& core, const std::string& method, const std::string& path,
                         const std::optional<nlohmann::json>& body) {
  HttpResponse answer = relayCall(core, RelayKind::Duz, method, path, body);
  if (!relaySucceeded(answer)) throw std::runtime_error(path + ": " + describeRelayError(answer));
  return answer;
}

// The same calls on their own: envelopes of a real message's size posted to bob's device, then
// read and acknowledged by bob.
double callBurst(Core& alice, Core& bob, const std::string& blob) {
  const std::string device = bob.state().identity.deviceId;
  const auto start = Clock::now();
  for (int i = 0; i < kBurst; ++i) {
    checkedCall(alice, "POST", "/v1/messages",
                nlohmann::json{{"messages", nlohmann::json::array({{{"to", device}, {"blob", blob}}})}});
  }
  int read = 0;
  while (read < kBurst) {
    const auto answer = nlohmann::json::parse(checkedCall(bob, "GET", "/v1/messages", std::nullopt).body);
    std::vector<std::string> ids;
    for (const auto& entry : answer.at("messages")) ids.push_back(entry.at("id").get<std::string>());
    read += static_cast<int>(ids.size());
    checkedCall(bob, "POST", "/v1/messages/ack", nlohmann::json{{"ids", ids}});
  }
  return secondsSince(start);
}

}  // namespace

int main() {
  initCrypto();
  signal(SIGPIPE, SIG_IGN);
  test::LocalStack stack;
  auto alice = test::signedUp(stack, "alice");
  auto bob = test::signedUp(stack, "bob");
  test::makeFriends(*alice, *bob);
  // Sessions both ways, and the registrations and logins behind the first poll.
  alice->sendMessage(RelayKind::Duz, "bob", "hello", false);
  bob->fetchMessages(RelayKind::Duz);
  bob->sendMessage(RelayKind::Duz, "alice", "hello", false);
  alice->fetchMessages(RelayKind::Duz);
  // The baseline posts a real envelope of a burst's message, as the relay queued it.
  alice->sendMessage(RelayKind::Duz, "bob", "round 0 message 00" + std::string(80, '.'), false);
  const auto queued = nlohmann::json::parse(checkedCall(*bob, "GET", "/v1/messages", std::nullopt).body);
  const std::string blob = queued.at("messages").at(0).at("blob").get<std::string>();
  bob->fetchMessages(RelayKind::Duz);

  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    const double messages = messageBurst(*alice, *bob, round);
    const double calls = callBurst(*alice, *bob, blob);
    std::printf("round %d: %d messages in %.3f s (%.0f/s); the same calls alone in %.3f s (%.0f/s)\n", round, kBurst,
                messages, kBurst / messages, calls, kBurst / calls);
    ratios.push_back(calls / messages);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("ratio messages per second / tunnel calls per second = %.3f (median of %d rounds)\n",
              ratios[ratios.size() / 2], kRounds);
  std::printf("baseline: the burst's tunnel calls alone through the same client transport: %d POST /v1/messages "
              "with one envelope of %zu base64 characters each, then GET /v1/messages and POST /v1/messages/ack until all are read\n",
              kBurst, blob.size());
  return 0;
}
