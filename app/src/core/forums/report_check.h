// report_check.h: telling the board's staff of new reports, and counting the reports they have not
// read. A report is announced once; the first check after start takes every report waiting then
// as known, without a word. Reading the reports (`seen`, saved with the account) is separate, so
// a report stays counted as unread until the staff open them, whether announced or not.
#pragma once

#include <string>
#include <vector>

#include "core/forums/board_state.h"

namespace halyx {

// For an account with the staff role: returns the alert text ("Report from @<by>: <reason>", "a
// report" for an empty reason) of each report neither announced before nor in `seen` (already
// read), and records every current report as announced. The board's first check announces
// nothing and marks itself done. Does nothing for other accounts.
std::vector<std::string> checkNewReports(ForumBoard& board, const std::vector<std::string>& seen);

// How many of the current reports are not in `seen` (not read yet).
std::size_t unseenReportCount(const ForumBoard& board, const std::vector<std::string>& seen);

}  // namespace halyx
