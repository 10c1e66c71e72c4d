// forums.h: what the Forums page and the reports thread decide from the board, kept apart from the
// drawing so the screens share it: the id of the pinned posts' list, a post's line in a category,
// which forms may send, and where a report leads.
#pragma once

#include <string>

#include "core/forums/board_state.h"

namespace halyx {

// The pseudo category that lists the posts pinned on this PC.
inline constexpr const char* kPinnedCategory = "*pinned";

// The conversation id of the forum reports thread in the Friends pane.
inline constexpr const char* kReportsConversation = "*halyx";

// The post's line in its category: the title, "   @" and the author, and "   " with the reply
// count when there are replies; "#" shown as a blank so a title never turns into a widget id.
std::string forumPostLine(const BoardPost& post);

// Whether a typed text holds anything but spaces, tabs and line breaks.
bool hasText(const char* text);

// A category name of 3 to 32 characters once trimmed (its letters the Core checks and explains).
bool categoryNameFits(const char* text);

// A name that the moderators' form may grant: a valid username other than the board owner's.
bool canGrantModerator(const std::string& name, const std::string& owner);

// The category a report's post lives in: the report's own, else the post's on the board.
std::string reportCategory(const ForumBoard& board, const BoardReport& report);

// The text a report is about, when the board has it loaded; empty otherwise.
std::string reportedText(const ForumBoard& board, const BoardReport& report);

// A button that acts only when `enabled`, drawn disabled otherwise; true when clicked.
bool jobButton(const char* label, bool enabled);

}  // namespace halyx
