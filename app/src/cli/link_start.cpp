// link_start.cpp: "link-start", the new computer's side of linking: it offers a fresh device key
// through the relay, prints the link code and fingerprint for the primary device, and waits while
// the Worker asks the relay every second whether the link was approved. The offer lasts 10
// minutes at the relay; SIGINT or SIGTERM cancel it.
#include <iostream>

#include "cli/pin_input.h"
#include "cli/program.h"
#include "cli/runner.h"
#include "cli/wakeups.h"

namespace halyx::cli {
namespace {

using namespace std::chrono_literals;

constexpr auto kOfferLifetime = 10min;

Report linkCodeReport(const Snapshot& snapshot) {
  Report report;
  report.add({{"event", "link_code"}, {"code", snapshot.linkCode}, {"fingerprint", snapshot.linkFingerprint}},
             "Link code: " + snapshot.linkCode + "\nFingerprint: " + snapshot.linkFingerprint +
                 "\nOn the primary device run: halyx link-approve '" + snapshot.linkCode +
                 "' (or Devices > Approve new device), and approve only if it shows this fingerprint.\n"
                 "Waiting for the approval...");
  return report;
}

}  // namespace

int runLinkStart(Session& session, const Invocation& call) {
  if (session.current()->fileExists) throw std::runtime_error("an account already exists in this profile");
  auto pin = std::make_shared<SecretBytes>(
      pinFrom(call.pinFile, "Choose a PIN for this computer (at least 8 characters): ", true));
  const std::string name = call.deviceName;
  Wakeups wakeups;
  const auto started = session.run("Starting the link", [pin, name](Core& core) {
    core.startLink(RelayKind::Duz, name, *pin);
    secureWipe(pin->data(), pin->size());
  });
  std::cout << render(linkCodeReport(*started), call.json) << std::flush;
  auto told = std::make_unique<PublishSubscription>(session, wakeups.publishListener());
  const auto deadline = std::chrono::steady_clock::now() + kOfferLifetime;
  std::string lastNotice;
  while (std::chrono::steady_clock::now() < deadline) {
    if (wakeups.wait(-1, 1s) == Wake::Stop) break;
    const auto snapshot = session.current();
    if (snapshot->unlocked && !snapshot->linkPending) {
      told.reset();
      session.run("", [](Core&) {}, true);
      Report report;
      const std::string& handle = snapshot->state.identity.handle;
      report.add({{"linked", true}, {"account", handle}, {"device_id", snapshot->state.identity.deviceId}},
                 "This computer is now a device of @" + handle + ".");
      std::cout << render(report, call.json);
      return 0;
    }
    // The relay may be out of reach for a moment; the Worker keeps asking.
    if (!snapshot->notice.empty() && snapshot->notice != lastNotice) {
      std::cerr << terminalSafe("halyx: " + snapshot->notice) << "\n";
    }
    lastNotice = snapshot->notice;
  }
  told.reset();
  session.run("Cancelling the link", [](Core& core) { core.cancelLink(); });
  throw std::runtime_error(wakeups.stopped() ? "The link was cancelled." : "The link was not approved within 10 minutes.");
}

}  // namespace halyx::cli
