// contacts.cpp: the Friends pane: finding a conversation, sending a friend request, and the
// conversation list.
#include "ui/contacts.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "appearance/appearance.h"
#include "core/account/names.h"
#include "ui/app.h"
#include "ui/avatar.h"
#include "ui/forums.h"
#include "ui/rail.h"
#include "ui/widgets.h"

namespace halyx {
namespace {

// Lowers each byte through unsigned char so bytes above 127 never reach tolower as negative
// values. Bytes with no lower case pass through unchanged.
std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Enough of a message for one row; the rest is cut anyway.
constexpr std::size_t kSubtitleBytes = 256;

// Expects a conversation whose last chunk holds at least one message. contactSubtitle calls it
// only after checking empty(). Line breaks become spaces so the text stays on one row.
std::string newestBody(const Conversation& conversation) {
  const MessageChunk& last = *conversation.chunks().back();
  std::string body = last.messages.back().body.substr(0, kSubtitleBytes);
  std::replace_if(body.begin(), body.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return body;
}

}  // namespace

// One subtitle in this order: key changed, blocked, request, then for an empty conversation the
// verification state, and otherwise the newest message.
std::string contactSubtitle(const Contact& contact, const Conversation* conversation) {
  if (contact.keyChanged) return "Safety number changed";
  if (contact.blocked) return "Blocked";
  if (contact.request) return "Message request";
  if (conversation == nullptr || conversation->empty()) return contact.verified ? "Verified" : "Not verified yet";
  return newestBody(*conversation);
}

// The order differs from the subtitle's: verified wins over request here, so a contact that is
// both shows in the good colour.
ImVec4 contactColour(const Contact& contact) {
  if (contact.keyChanged) return kDangerColor;
  if (contact.blocked) return mutedColor();
  if (contact.verified) return kGoodColor;
  if (contact.request) return kWarningColor;
  return mutedColor();
}

// All five conditions must hold. A contact that is verified but has a pending request still cannot
// be messaged.
bool canSendTo(const Contact& contact, bool deviceRevoked) {
  return !contact.blocked && !contact.keyChanged && !deviceRevoked && !contact.request && contact.verified;
}

// The checks run in a different order from canSendTo, so the hint names only the first obstacle.
// Example: a blocked contact not yet verified shows "Mark verified above, then type".
std::string composerHint(const Contact& contact) {
  if (contact.request) return "Accept the request first";
  if (!contact.verified) return "Mark verified above, then type";
  if (contact.blocked) return "Blocked";
  if (contact.keyChanged) return "Safety number changed";
  return "Message @" + contact.handle;
}

// A case-insensitive substring test. An empty filter matches every handle, because find("")
// returns 0.
bool matchesFilter(const std::string& handle, const std::string& filter) {
  return lowerCase(handle).find(lowerCase(filter)) != std::string::npos;
}

// Text that fits is returned whole. Otherwise CalcTextSizeA, given room as its wrap width, stops
// at the last character that fits and writes that position to end. Example: width 100 with "..."
// 15 wide keeps what fits in 85 pixels, then adds "...".
std::string fitText(const std::string& text, float width) {
  if (ImGui::CalcTextSize(text.c_str()).x <= width) return text;
  // One pass over the text: the font stops where the room for the text before "..." ends.
  const float room = std::max(0.0f, width - ImGui::CalcTextSize("...").x);
  const char* end = text.c_str();
  ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), room, 0.0f, text.c_str(), text.c_str() + text.size(), &end);
  return text.substr(0, static_cast<std::size_t>(end - text.c_str())) + "...";
}

// One invisible button covers the whole row and receives the click. Everything else goes straight
// to the draw list. Height example at s = 1 with a 16-pixel line: max(32, 34) + 12 = 46.
bool drawConversationRow(const char* id, const std::string& avatarName, const std::string& title,
                         const std::string& subtitle, const ImVec4& colour, bool selected) {
  const float s = effectiveScale();
  const float line = ImGui::GetTextLineHeight();
  const float avatar = 32 * s;
  const float pad = 6 * s;
  const float height = std::max(avatar, 2 * line + 2 * s) + 2 * pad;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(width, height));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 end(pos.x + width, pos.y + height);
  const float rounding = ImGui::GetStyle().FrameRounding;
  // A selected row gets the accent fill. A hovered row gets the text colour at 6% alpha.
  if (selected) {
    draw->AddRectFilled(pos, end, accentColor(70), rounding);
  } else if (ImGui::IsItemHovered()) {
    ImVec4 wash = ImGui::GetStyleColorVec4(ImGuiCol_Text);
    wash.w = 0.06f;
    draw->AddRectFilled(pos, end, ImGui::ColorConvertFloat4ToU32(wash), rounding);
  }
  drawAvatarAt(draw, ImVec2(pos.x + pad, pos.y + (height - avatar) * 0.5f), avatarName, avatar);
  const float textX = pos.x + pad + avatar + 8 * s;
  const float textWidth = std::max(0.0f, end.x - pad - textX);
  // The two text lines, with their 2*s gap, are centred vertically in the row.
  const float textY = pos.y + (height - 2 * line - 2 * s) * 0.5f;
  draw->AddText(ImVec2(textX, textY), ImGui::GetColorU32(ImGuiCol_Text), fitText(title, textWidth).c_str());
  draw->AddText(ImVec2(textX, textY + line + 2 * s), ImGui::ColorConvertFloat4ToU32(colour),
                fitText(subtitle, textWidth).c_str());
  return clicked;
}

void App::drawContacts(const Snapshot& snapshot) {
  ImGui::SetNextItemWidth(-1);
  ImGui::InputTextWithHint("##filter", "Find a conversation", filter_.data(), filter_.size());
  ImGui::SetNextItemWidth(-1);
  const bool enter = ImGui::InputTextWithHint("##add", "Username", add_.data(), add_.size(),
                                              ImGuiInputTextFlags_CharsNoBlank | ImGuiInputTextFlags_EnterReturnsTrue);
  // The typed name is lowercased before it is checked and sent. The Username field itself rejects
  // blanks.
  const std::string candidate = lowerCase(add_.data());
  const bool canRequest = isValidUsername(candidate) && snapshot.busy.empty();
  // Either the button or Enter sends, and both need a valid name and no running job. The
  // conversation is selected at once, so drawChat shows its empty state until a contact with that
  // handle appears.
  if (primaryButton("Send friend request", canRequest) || (enter && canRequest)) {
    post("Sending friend request", [candidate](Core& core) { core.sendFriendRequest(candidate); });
    selectedConversation_ = candidate;
    std::memset(add_.data(), 0, add_.size());
  }
  if (!snapshot.state.requestsOpen) mutedText("New usernames cannot message you.");
  // The reports row appears only for forum moderators. Its subtitle and colour change while there
  // are unseen reports.
  if (isForumModerator(snapshot.board)) {
    const bool fresh = messagesBadge(snapshot.board, snapshot.unseenReports) != 0;
    if (drawConversationRow(kReportsConversation, "halyx", "Halyx", fresh ? "New reports" : "Reports",
                            fresh ? kWarningColor : kGoodColor, selectedConversation_ == kReportsConversation)) {
      selectedConversation_ = kReportsConversation;
    }
  }

  const std::string filter = filter_.data();
  for (const Contact& contact : snapshot.state.contacts) {
    if (!matchesFilter(contact.handle, filter)) continue;
    const auto conversation = snapshot.state.conversations.find(contact.handle);
    const Conversation* stored = conversation == snapshot.state.conversations.end() ? nullptr : &conversation->second;
    // The handle scopes the shared "row" id so that each row's button is distinct.
    ImGui::PushID(contact.handle.c_str());
    if (drawConversationRow("row", contact.handle, contact.handle, contactSubtitle(contact, stored),
                            contactColour(contact), contact.handle == selectedConversation_)) {
      selectedConversation_ = contact.handle;
    }
    ImGui::PopID();
  }
}

}  // namespace halyx
