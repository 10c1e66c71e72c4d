// contact_commands.cpp: the contact book: listing, friend requests, accepting and declining
// requests, blocks, the verified mark, safety numbers, a contact's new key and reports. Friend
// requests and reports go to the hosted relay, as from the window.
#include <algorithm>

#include "cli/commands.h"

namespace halyx::cli {
namespace {

// A command whose report is one fixed line about the contact.
Command simple(std::string label, std::function<void(Core&)> work, nlohmann::json record, std::string line) {
  // The record and the line are captured by value when the command is built; the report ignores
  // both Snapshots.
  return {std::move(label), std::move(work), [record, line](const Snapshot&, const Snapshot&) {
            Report report;
            report.add(record, line);
            return report;
          }};
}

// The work does nothing and the label is empty, so the report reads the contacts from the Snapshot
// alone. A contact is marked queued when any outbox item is addressed to it.
Command listContacts() {
  return {"", [](Core&) {},
          [](const Snapshot&, const Snapshot& after) {
            Report report;
            for (const Contact& contact : after.state.contacts) {
              const bool queued = std::any_of(after.state.outbox.begin(), after.state.outbox.end(),
                                              [&](const OutboxItem& item) { return item.handle == contact.handle; });
              report.add(contactRecord(contact, queued), contactLine(contact));
            }
            return report;
          }};
}

Command safetyNumberOf(const std::string& handle) {
  // The work only checks that the contact exists, so an unknown handle throws "unknown contact" on
  // the Worker thread before the report runs.
  return {"", [handle](Core& core) { requireContact(core.state(), handle); },
          [handle](const Snapshot&, const Snapshot& after) {
            const auto number = after.safetyNumbers.find(handle);
            // A missing entry and an empty number are treated alike: there is nothing to compare,
            // so the report throws.
            if (number == after.safetyNumbers.end() || number->second.empty()) {
              throw std::runtime_error("@" + handle + "'s keys are not known yet, so there is no safety number.");
            }
            const Contact& contact = requireContact(after.state, handle);
            Report report;
            report.add({{"contact", handle}, {"safety_number", number->second}, {"verified", contact.verified}},
                       "Safety number with @" + handle + ":\n" + number->second);
            return report;
          }};
}

// requireContact comes before setVerified, so an unknown handle fails without changing anything.
Command setVerified(const std::string& handle, bool verified) {
  return {verified ? "Marking verified" : "Clearing the verified mark",
          [handle, verified](Core& core) {
            requireContact(core.state(), handle);
            core.setVerified(handle, verified);
          },
          [handle, verified](const Snapshot&, const Snapshot& after) {
            const auto number = after.safetyNumbers.find(handle);
            // When no safety number is known the record still carries "safety_number", as an empty
            // string.
            const std::string digits = number == after.safetyNumbers.end() ? "" : number->second;
            Report report;
            report.add({{"contact", handle}, {"verified", verified}, {"safety_number", digits}},
                       verified ? "Marked @" + handle + " verified, with the safety number:\n" + digits
                                : "@" + handle + " is no longer marked verified.");
            return report;
          }};
}

Command acceptKey(const std::string& handle) {
  return simple(
      "Accepting the new key",
      [handle](Core& core) {
        // Refuses when the contact's keyChanged flag is not set, so accepting a key only happens
        // after a change.
        if (!requireContact(core.state(), handle).keyChanged) {
          throw std::runtime_error("@" + handle + "'s safety number has not changed.");
        }
        core.acceptNewIdentityKey(handle);
      },
      {{"contact", handle}, {"key_accepted", true}, {"verified", false}},
      "Accepted @" + handle + "'s new identity key. Compare safety numbers again, then: halyx verify " + handle);
}

}  // namespace

// parseArguments has already checked the operand count for each command, so the at() calls find
// their operands. commandFor sends every name it does not route elsewhere to this function.
Command contactCommand(const Invocation& call) {
  const std::string& name = call.command;
  if (name == "contacts") return listContacts();
  const std::string handle = call.operands.at(0);
  if (name == "safety-number") return safetyNumberOf(handle);
  if (name == "verify") return setVerified(handle, true);
  if (name == "unverify") return setVerified(handle, false);
  if (name == "accept-key") return acceptKey(handle);
  if (name == "add") {
    return simple("Sending friend request", [handle](Core& core) { core.sendFriendRequest(handle); },
                  {{"contact", handle}, {"request_sent", true}}, "Friend request sent to @" + handle + ".");
  }
  if (name == "accept") {
    return simple("Accepting request", [handle](Core& core) { core.acceptRequest(handle); },
                  {{"contact", handle}, {"accepted", true}}, "Accepted @" + handle + "'s message request.");
  }
  if (name == "decline") {
    return simple("Declining request",
                  [handle](Core& core) {
                    // Declining needs the contact's request flag; without it the text points to
                    // block instead, since the work itself is the same setBlocked call.
                    if (!requireContact(core.state(), handle).request) {
                      throw std::runtime_error("@" + handle + " sent no message request to decline; to block, use: halyx block " + handle);
                    }
                    core.setBlocked(handle, true);
                  },
                  {{"contact", handle}, {"declined", true}, {"blocked", true}},
                  "Declined @" + handle + "'s message request; the account is blocked.");
  }
  if (name == "block" || name == "unblock") {
    const bool block = name == "block";
    return simple(block ? "Blocking" : "Unblocking", [handle, block](Core& core) { core.setBlocked(handle, block); },
                  {{"contact", handle}, {"blocked", block}}, (block ? "Blocked @" : "Unblocked @") + handle + ".");
  }
  // Any name not matched above is taken as report, whose reason check() has already validated
  // against kReportReasons.
  const std::string reason = call.operands.at(1);
  return simple("Reporting", [handle, reason](Core& core) { core.reportContact(RelayKind::Duz, handle, reason); },
                {{"contact", handle}, {"reported", reason}},
                "Reported @" + handle + " (" + reason + "). No message content was sent.");
}

}  // namespace halyx::cli
