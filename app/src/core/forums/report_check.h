// report_check.h: telling the board's staff of reports they have not seen. What was announced is
// kept with the account, so a report is announced once; the first check after start takes every
// report waiting then as seen, without a word.
#pragma once

#include <string>
#include <vector>

#include "core/forums/board_state.h"

namespace halyx {

// For an account with the staff role: adds the ids of reports not in `seen` to it and returns
// the alert text of each ("Report from @<by>: <reason>", "a report" for an empty reason), or none
// on the board's first check, which it marks done. Does nothing for other accounts.
std::vector<std::string> checkNewReports(ForumBoard& board, std::vector<std::string>& seen);

// How many of the current reports are not in `seen`.
std::size_t unseenReportCount(const ForumBoard& board, const std::vector<std::string>& seen);

}  // namespace halyx
