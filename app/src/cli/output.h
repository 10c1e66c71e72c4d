// output.h: what halyx prints: each result as records, written either as text for people or as
// one JSON object per line for programs. Texts that other people wrote (messages, device names,
// relay answers) never reach a terminal with control characters in them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/state/account_state.h"
#include "core/state/snapshot.h"

namespace halyx::cli {

// A command's result: its records for --json and the daemon, and its text for people.
struct Report {
  std::vector<nlohmann::json> records;
  std::string text;  // lines ending in "\n"

  void add(nlohmann::json record, const std::string& line) {
    records.push_back(std::move(record));
    text += line + "\n";
  }
};

// `text` with every control character other than line feed and tab (C0, DEL and C1) written as
// \xNN, and bytes that are not UTF-8 written the same way, so printing it cannot drive the
// terminal.
std::string terminalSafe(std::string_view text);

// One compact JSON line; text that is not UTF-8 becomes U+FFFD instead of failing.
std::string jsonLine(const nlohmann::json& record);

// The report as the person asked for it: JSON lines or text.
std::string render(const Report& report, bool json);

// "2026-12-13 14:05:09" in local time.
std::string localTime(std::int64_t millis);

// One stored message of the conversation with `handle`; `ownDevice` tells this device's sends.
nlohmann::json messageRecord(const std::string& handle, const StoredMessage& message, const std::string& ownDevice);
std::string messageLine(const std::string& handle, const StoredMessage& message);

nlohmann::json contactRecord(const Contact& contact, bool queued);
std::string contactLine(const Contact& contact);

// The account, this device, each relay with its last tunnel exchange, and the Tor route.
Report statusReport(const Snapshot& snapshot);

// The account's devices from its signed list.
Report devicesReport(const Snapshot& snapshot);

nlohmann::json alertRecord(const Alert& alert);

}  // namespace halyx::cli
