// alerts.cpp: the alert log.
#include "core/state/alerts.h"

#include <chrono>
#include <utility>

namespace halyx {

void addAlert(AlertLog& log, std::string level, std::string text, std::int64_t now) {
  // The newest alert goes in front. Past 200 entries the oldest at the back are dropped, so a full
  // log stays at 200.
  log.push_front(Alert{now, std::move(level), std::move(text)});
  while (log.size() > kMaxAlerts) log.pop_back();
}

std::int64_t nowMillis() {
  // This is wall-clock time, so it can move backward when the system clock is changed.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace halyx
