// commands.cpp: choosing a command's family, and the account's own commands: unlock and status.
#include "cli/commands.h"

#include <stdexcept>

#include "core/devices/account_fetch.h"

namespace halyx::cli {
namespace {

Command unlockCommand() {
  return {"Unlocking", [](Core&) {},
          [](const Snapshot&, const Snapshot& after) {
            Report report;
            const std::string& handle = after.state.identity.handle;
            report.add({{"unlocked", true}, {"account", handle}}, "The PIN opens @" + handle + " in this profile.");
            return report;
          }};
}

// Status reads this account's own record from each relay, so its tunnel and Tor lines describe
// an exchange made now. A relay that fails is shown with its error rather than failing status.
Command statusCommand() {
  return {"Checking the relays",
          [](Core& core) {
            for (const RelayKind kind : kRelayKinds) {
              if (!relayStatusOf(core.relays().statuses, kind).enabled) continue;
              try {
                fetchAccount(core, kind, core.state().identity.mailbox);
              } catch (const std::exception& error) {
                core.relays().statuses[static_cast<std::size_t>(kind)].lastError = error.what();
              }
            }
          },
          [](const Snapshot&, const Snapshot& after) { return statusReport(after); }};
}

}  // namespace

Command commandFor(const Invocation& call, const std::string& text) {
  const std::string& name = call.command;
  if (name == "unlock") return unlockCommand();
  if (name == "status") return statusCommand();
  if (name == "send" || name == "receive" || name == "history") return messageCommand(call, text);
  if (name == "devices" || name == "link-approve" || name == "revoke") return deviceCommand(call);
  return contactCommand(call);
}

const Contact& requireContact(const AccountState& state, const std::string& handle) {
  for (const Contact& contact : state.contacts) {
    if (contact.handle == handle) return contact;
  }
  throw std::runtime_error("unknown contact");
}

std::vector<RelayKind> enabledRelays(Core& core) {
  std::vector<RelayKind> kinds;
  for (const RelayKind kind : kRelayKinds) {
    if (relayStatusOf(core.relays().statuses, kind).enabled) kinds.push_back(kind);
  }
  if (kinds.empty()) {
    const std::string& why = core.relayEndpoint(RelayKind::Duz).torStatus;
    throw std::runtime_error(why.empty() ? "No relay is enabled." : why);
  }
  return kinds;
}

}  // namespace halyx::cli
