// alerts.h: the alert log, the short list of notices that account operations leave for the
// Alerts page: newest first, at most 200 entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace halyx {

struct Alert {
  std::int64_t time = 0;  // milliseconds since the Unix epoch
  std::string level;      // "info", "note", "warn" or "danger"
  std::string text;
};

using AlertLog = std::deque<Alert>;

inline constexpr std::size_t kMaxAlerts = 200;

// Puts the entry at the front and drops the oldest entries beyond kMaxAlerts. Does not save.
void addAlert(AlertLog& log, std::string level, std::string text, std::int64_t now);

// Milliseconds since the Unix epoch by the system clock.
std::int64_t nowMillis();

}  // namespace halyx
