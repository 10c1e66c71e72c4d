// report_check.cpp: the report check and marking reports as read.
#include "core/forums/report_check.h"

#include <algorithm>

#include "core/core.h"

namespace halyx {
namespace {

bool contains(const std::vector<std::string>& seen, const std::string& id) {
  return std::find(seen.begin(), seen.end(), id) != seen.end();
}

}  // namespace

std::vector<std::string> checkNewReports(ForumBoard& board, const std::vector<std::string>& seen) {
  std::vector<std::string> alerts;
  // Returns before priming, so an account that gains the staff role later still gets a silent
  // first pass.
  if (!hasStaffRole(board)) return alerts;
  for (const BoardReport& report : board.reports) {
    if (contains(board.announcedReports, report.id)) continue;
    board.announcedReports.push_back(report.id);
    // On the first call reportsPrimed is false, so waiting reports are recorded but raise no
    // alert. For example, three reports at start give nothing, and a fourth arriving later alerts
    // on the next call unless its id is already in `seen`.
    if (board.reportsPrimed && !contains(seen, report.id)) {
      alerts.push_back("Report from @" + report.by + ": " + (report.reason.empty() ? "a report" : report.reason));
    }
  }
  board.reportsPrimed = true;
  return alerts;
}

std::size_t unseenReportCount(const ForumBoard& board, const std::vector<std::string>& seen) {
  return static_cast<std::size_t>(std::count_if(board.reports.begin(), board.reports.end(),
                                                [&seen](const BoardReport& report) { return !contains(seen, report.id); }));
}

void Core::markReportsSeen() {
  if (!isUnlocked()) return;
  bool added = false;
  for (const BoardReport& report : board_.reports) {
    if (contains(state_.seenReports, report.id)) continue;
    state_.seenReports.push_back(report.id);
    added = true;
  }
  // Saves only when something new was added, so repeated calls with nothing new write nothing.
  if (added) save();
}

}  // namespace halyx
