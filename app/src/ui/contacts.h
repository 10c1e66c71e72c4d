// contacts.h: how the messaging screens read a contact: its row in the Friends pane, its banner
// state and whether the composer is open, and the conversation row every list draws.
#pragma once

#include <string>

#include <imgui.h>

#include "core/state/account_state.h"

namespace halyx {

// The row's subtitle, first match wins: a changed key, blocked, a message request, then
// "Verified" or "Not verified yet" for an empty conversation, else the newest message with its
// line breaks as spaces. `conversation` may be null.
std::string contactSubtitle(const Contact& contact, const Conversation* conversation);

// Changed key danger, blocked muted, verified good, message request warning, else muted.
ImVec4 contactColour(const Contact& contact);

// Whether the composer may send to the contact from this device.
bool canSendTo(const Contact& contact, bool deviceRevoked);

// The composer's hint: "Message @handle", or why it is closed.
std::string composerHint(const Contact& contact);

// True when `handle` contains `filter`, both compared in lower case; an empty filter matches.
bool matchesFilter(const std::string& handle, const std::string& filter);

// A full-width row: the avatar of `avatarName`, the title and under it the subtitle in `colour`,
// both cut with "..." to the row's width; the accent behind it when selected, a faint wash when
// hovered. True when clicked.
bool drawConversationRow(const char* id, const std::string& avatarName, const std::string& title,
                         const std::string& subtitle, const ImVec4& colour, bool selected);

// `text` cut to `width` pixels, ending in "..." when it was cut.
std::string fitText(const std::string& text, float width);

}  // namespace halyx
