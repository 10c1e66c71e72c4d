// device_commands.cpp: the account's devices: listing them, approving a new computer by its
// link code after the person compared fingerprints, and revoking one.
#include <cctype>

#include "cli/commands.h"
#include "cli/pin_input.h"
#include "core/devices/account_fetch.h"
#include "core/devices/device_link.h"

namespace halyx::cli {
namespace {

Command listDevices() {
  return {"", [](Core&) {}, [](const Snapshot&, const Snapshot& after) { return devicesReport(after); }};
}

// The lookup, the question and the approval are one job, so nothing else runs on the account
// while the person compares the fingerprint.
Command approveLink(const std::string& code, bool yes) {
  auto approved = std::make_shared<LinkOffer>();
  return {"Linking device",
          [code, yes, approved](Core& core) {
            const LinkOffer offer = linkLookup(core, RelayKind::Duz, code);
            const std::string question = "Device \"" + offer.name + "\" wants to join.\nFingerprint: " +
                                         offer.fingerprint +
                                         "\nApprove ONLY if this matches the fingerprint shown on the new device exactly.\n"
                                         "Approve?";
            if (!yes && !askYes(terminalSafe(question))) throw std::runtime_error("The new device was not approved.");
            linkComplete(core, RelayKind::Duz, offer.deviceId, offer);
            *approved = offer;
          },
          [approved](const Snapshot&, const Snapshot& after) {
            Report report;
            report.add({{"linked", true},
                        {"device_id", approved->deviceId},
                        {"name", approved->name},
                        {"fingerprint", approved->fingerprint}},
                       "Linked \"" + approved->name + "\" (" + groupedDeviceId(approved->deviceId) + ") to @" +
                           after.state.identity.handle + ". Fingerprint: " + approved->fingerprint);
            return report;
          }};
}

// A device id as people copy it: in groups, in either case.
std::string typedDeviceId(const std::string& typed) {
  std::string id;
  for (const char c : typed) {
    if (c == ' ' || c == '-') continue;
    id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return id;
}

Command revoke(const std::string& typed) {
  const std::string id = typedDeviceId(typed);
  return {"Revoking device", [id](Core& core) { revokeDevice(core, id); },
          [id](const Snapshot&, const Snapshot&) {
            Report report;
            report.add({{"revoked", id}}, "Revoked device " + groupedDeviceId(id) +
                                              ". It can no longer authenticate or receive new messages.");
            return report;
          }};
}

}  // namespace

Command deviceCommand(const Invocation& call) {
  if (call.command == "devices") return listDevices();
  if (call.command == "link-approve") return approveLink(call.operands.at(0), call.yes);
  return revoke(call.operands.at(0));
}

}  // namespace halyx::cli
