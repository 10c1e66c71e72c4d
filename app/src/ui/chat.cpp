// chat.cpp: the Messages page: the open conversation's header, the banner that walks a contact
// from request to verified, the message list with the messages still waiting to go, and the
// composer.
#include <algorithm>

#include <imgui.h>

#include "appearance/appearance.h"
#include "ui/app.h"
#include "ui/avatar.h"
#include "ui/contacts.h"
#include "ui/forums.h"
#include "ui/message_list.h"
#include "ui/widgets.h"

namespace halyx {
namespace {

// Scans the contacts in order and returns a pointer into the snapshot's contact list, or null when
// no contact has that handle. A conversation selected right after sending a friend request has no
// contact yet, so it lands in the null case.
const Contact* findContact(const Snapshot& snapshot, const std::string& handle) {
  const auto& contacts = snapshot.state.contacts;
  const auto found = std::find_if(contacts.begin(), contacts.end(),
                                  [&](const Contact& contact) { return contact.handle == handle; });
  return found == contacts.end() ? nullptr : &*found;
}

// The icon sits centred at 35% of the pane's height. The one-line title is centred under it. The
// explanation below wraps across the full width from the left edge.
void drawNoConversation() {
  const float s = effectiveScale();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 centre(origin.x + avail.x * 0.5f, origin.y + avail.y * 0.35f);
  drawIcon(11, ImVec2(centre.x - 18 * s, centre.y - 18 * s), 36 * s, 180);
  const char* title = "Send a friend request by username.";
  const float titleWidth = ImGui::CalcTextSize(title).x;
  // The title width is clamped to the available width, so a pane narrower than the title starts
  // the title at the left edge rather than left of it. Example: avail.x 300 and a title 400 wide
  // put it at centre.x - 150, which is origin.x.
  ImGui::SetCursorScreenPos(ImVec2(centre.x - std::min(titleWidth, avail.x) * 0.5f, centre.y + 40 * s));
  mutedText(title);
  // Returns to the pane's left edge, 4 pixels below the title, so that TextWrapped wraps over the
  // whole width.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, ImGui::GetCursorScreenPos().y + 4 * s));
  ImGui::TextWrapped(
      "Type their username. Only one account can have it. They get a message request from you, and sending more "
      "stays off until you have compared safety numbers.");
}

// Gives updateMessageLayout the height of a body wrapped at `width`. drawBody wraps at the same
// width, so the measured slots match what is drawn. Passing false keeps any "##" in a message
// counted as text.
float measureBody(const std::string& body, float width) {
  return ImGui::CalcTextSize(body.data(), body.data() + body.size(), false, width).y;
}

// x and y are window-local cursor positions. The wrap position x + width is in the same local
// coordinates, so the body wraps exactly where measureBody assumed.
void drawBody(const std::string& body, float x, float y, float width) {
  ImGui::SetCursorPos(ImVec2(x, y));
  ImGui::PushTextWrapPos(x + width);
  ImGui::TextUnformatted(body.data(), body.data() + body.size());
  ImGui::PopTextWrapPos();
}

// The date centred between two thin lines, each kept 10 pixels clear of it.
void drawDaySeparator(std::int64_t millis, float x, float y, float width) {
  // Full month name, two-digit day and four-digit year.
  const std::string date = formatLocalTime(millis, "%B %d, %Y");
  const ImVec2 size = ImGui::CalcTextSize(date.c_str());
  const float textX = x + (width - size.x) * 0.5f;
  ImGui::SetCursorPos(ImVec2(textX, y));
  mutedText(date.c_str());
  // The date was placed with window-local coordinates, but AddLine needs screen coordinates. The
  // window position minus the scroll is added to the local values, and the lines run through the
  // text's vertical middle.
  const ImVec2 screen = ImGui::GetWindowPos();
  const float lineY = screen.y - ImGui::GetScrollY() + y + size.y * 0.5f;
  const float left = screen.x - ImGui::GetScrollX();
  const ImU32 ink = ImGui::ColorConvertFloat4ToU32(ImVec4(mutedColor().x, mutedColor().y, mutedColor().z, 0.35f));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // A side's line is drawn only when the room between the edge and the text exceeds the 10-pixel
  // clearance, so a date nearly as wide as the pane gets no line on that side.
  if (textX - 10 > x) draw->AddLine(ImVec2(left + x, lineY), ImVec2(left + textX - 10, lineY), ink);
  if (textX + size.x + 10 < x + width) {
    draw->AddLine(ImVec2(left + textX + size.x + 10, lineY), ImVec2(left + x + width, lineY), ink);
  }
}

// The avatar, the sender's name and, 8 pixels after it, `stamp` in the muted colour.
void drawMessageHeader(const std::string& sender, const std::string& stamp, float x, float y, float avatar,
                       float textX) {
  // The avatar and the name share the same top y. The 8-pixel gap before the stamp is not scaled.
  ImGui::SetCursorPos(ImVec2(x, y));
  drawAvatar(sender, avatar);
  ImGui::SetCursorPos(ImVec2(textX, y));
  ImGui::TextUnformatted(sender.c_str());
  ImGui::SameLine(0, 8);
  mutedText(stamp.c_str());
}

}  // namespace

// The reports thread takes precedence over any contact, and an unknown selection shows the empty
// state. Otherwise the header, banner, message list and composer are drawn in that order. The
// list's child window leaves room at the bottom that the composer then fills.
void App::drawChat(const Snapshot& snapshot) {
  if (selectedConversation_ == kReportsConversation) {
    drawReportThread(snapshot);
    return;
  }
  const Contact* contact = findContact(snapshot, selectedConversation_);
  if (contact == nullptr) {
    drawNoConversation();
    return;
  }
  const float s = effectiveScale();
  drawAvatar(contact->handle, 28 * s);
  ImGui::SameLine();
  // Falls back to the current font when no heading font is loaded, so the Push and Pop stay
  // paired.
  ImGui::PushFont(uiFonts().heading != nullptr ? uiFonts().heading : ImGui::GetFont());
  ImGui::TextUnformatted(contact->handle.c_str());
  ImGui::PopFont();
  drawBanner(snapshot, *contact);
  drawMessageList(snapshot, *contact);
  drawComposer(snapshot, *contact);
}

// The banner shows one state, checked in this order: key changed, then message request, then not
// verified. A verified contact gets no banner. The handle is copied so that each posted job owns
// its own string.
void App::drawBanner(const Snapshot& snapshot, const Contact& contact) {
  const std::string handle = contact.handle;
  if (contact.keyChanged) {
    wrappedColored(kDangerColor, "Safety number changed. Messages are paused.");
    return;
  }
  if (contact.request) {
    wrappedColored(kWarningColor, "Message request. Accept keeps them. Decline blocks them.");
    // These two go into the queue even behind a running job.
    if (ImGui::Button("Accept")) post("Accepting request", [handle](Core& core) { core.acceptRequest(handle); });
    ImGui::SameLine();
    if (ImGui::Button("Decline")) post("Declining request", [handle](Core& core) { core.setBlocked(handle, true); });
    return;
  }
  if (contact.verified) return;
  wrappedColored(kWarningColor, "Compare these digits in both windows. If they match, the message box unlocks.");
  // The digits appear only when the snapshot has a safety number for this handle. The button is
  // drawn either way.
  const auto number = snapshot.safetyNumbers.find(handle);
  if (number != snapshot.safetyNumbers.end()) ImGui::TextUnformatted(number->second.c_str());
  // The button is always drawn first. A click while another job is busy is dropped rather than
  // queued, unlike the Accept and Decline buttons above.
  if (ImGui::Button("Mark as verified") && snapshot.busy.empty()) {
    post("Saving", [handle](Core& core) { core.setVerified(handle, true); });
  }
}

// Whether the list was scrolled to its end is read from the last frame's scroll state, with 24
// pixels of slack. The list's child window stops a frame height plus 22*s short of the bottom to
// leave room for the composer.
void App::drawMessageList(const Snapshot& snapshot, const Contact& contact) {
  const float s = effectiveScale();
  ImGui::BeginChild("msgs", ImVec2(0, -(ImGui::GetFrameHeightWithSpacing() + 22 * s)), false);
  const bool atEnd = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 24;
  const ImVec2 origin = ImGui::GetCursorPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const float avatar = 36 * s;
  const float textX = origin.x + avatar + 12 * s;
  MessageMetrics metrics;
  // Example: a width of 600 at scale 1 gives avatar 36, so bodyWidth = 600 - 60 - 16 = 524. The
  // value never goes below 80, whatever the width.
  metrics.bodyWidth = std::max(80.0f, width - (avatar + 24) - 16);
  metrics.lineHeight = ImGui::GetTextLineHeight();
  metrics.avatar = avatar;
  metrics.groupGap = 12 * s;
  metrics.continuationGap = 4;

  // A static empty conversation gives the reference something to point at when nothing is stored
  // for this handle yet.
  static const Conversation kEmpty;
  const auto stored = snapshot.state.conversations.find(contact.handle);
  const Conversation& conversation = stored == snapshot.state.conversations.end() ? kEmpty : stored->second;
  // The layout is cached in messageLayout_ and updated here. Only the slots visible between the
  // scroll top and scroll + window height are drawn below, as the half-open range [first, last).
  updateMessageLayout(messageLayout_, contact.handle, conversation, metrics, measureBody);

  const std::string& own = snapshot.state.identity.handle;
  const float scroll = ImGui::GetScrollY();
  const auto [first, last] = visibleMessages(messageLayout_, scroll, scroll + ImGui::GetWindowHeight());
  for (std::size_t i = first; i < last; ++i) {
    const MessageSlot& slot = messageLayout_.slots[i];
    const StoredMessage& message = messageAt(messageLayout_, i);
    float y = origin.y + slot.top;
    // A day separator is drawn above the message and pushes it down by one text line plus 18
    // pixels.
    if (slot.separator) {
      drawDaySeparator(message.ts, origin.x, y, width);
      y += metrics.lineHeight + 18;
    }
    // A continuation of the same group gets only its body, indented to the text column and offset
    // by continuationGap.
    if (!slot.header) {
      drawBody(message.body, textX, y + metrics.continuationGap, metrics.bodyWidth);
      continue;
    }
    // A group's first message gets the group gap, then the avatar, name and time, and then the
    // body one line lower.
    y += metrics.groupGap;
    drawMessageHeader(message.outgoing ? own : contact.handle, formatLocalTime(message.ts, "%m/%d/%y, %I:%M %p"),
                      origin.x, y, avatar, textX);
    drawBody(message.body, textX, y + metrics.lineHeight, metrics.bodyWidth);
  }
  // The cursor jumps to the full layout height, so the queued messages and the end marker follow
  // every message, including undrawn ones. This also gives the scroll region its whole height.
  ImGui::SetCursorPos(ImVec2(origin.x, origin.y + messageLayout_.height));
  drawQueuedMessages(snapshot, contact, origin.x, textX, metrics);
  ImGui::Dummy(ImVec2(0, 0));  // the end of the list, which keeping it scrolled to the end aims at
  // Follows new content only when the reader was already at the end. Someone scrolled up stays
  // where they are.
  if (atEnd) ImGui::SetScrollHereY(1.0f);
  ImGui::EndChild();
}

// Messages still in the outbox follow the stored ones, marked as not sent yet; one whose last try
// failed shows why and can be discarded.
void App::drawQueuedMessages(const Snapshot& snapshot, const Contact& contact, float x, float textX,
                             const MessageMetrics& metrics) {
  const std::string& own = snapshot.state.identity.handle;
  // Outbox items are shown in outbox order, and only those addressed to this contact.
  for (const OutboxItem& item : snapshot.state.outbox) {
    if (item.handle != contact.handle) continue;
    // The item id keeps each Discard button's ID distinct.
    ImGui::PushID(item.id.c_str());
    // Each item starts below whatever the previous one drew, plus the group gap.
    const float y = ImGui::GetCursorPosY() + metrics.groupGap;
    drawMessageHeader(own, "not sent yet", x, y, metrics.avatar, textX);
    ImGui::SetCursorPos(ImVec2(textX, y + metrics.lineHeight));
    ImGui::PushStyleColor(ImGuiCol_Text, mutedColor());
    ImGui::PushTextWrapPos(textX + metrics.bodyWidth);
    ImGui::TextUnformatted(item.text.data(), item.text.data() + item.text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    // Only an item whose last try failed shows its reason and a Discard button.
    if (!item.error.empty()) {
      ImGui::SetCursorPosX(textX);
      ImGui::PushTextWrapPos(textX + metrics.bodyWidth);
      ImGui::TextColored(kDangerColor, "Not sent: %s", item.error.c_str());
      ImGui::PopTextWrapPos();
      ImGui::SetCursorPosX(textX);
      // A click while another job is busy is dropped.
      if (ImGui::SmallButton("Discard") && snapshot.busy.empty()) {
        const std::string id = item.id;
        post("Discarding", [id](Core& core) { core.discardQueuedMessage(id); });
      }
    }
    ImGui::PopID();
  }
}

// The composer is disabled unless canSendTo allows sending, and composerHint then tells why.
void App::drawComposer(const Snapshot& snapshot, const Contact& contact) {
  const float s = effectiveScale();
  const bool open = canSendTo(contact, snapshot.state.identity.revoked);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 12 * s);
  ImGui::BeginChild("composer", ImVec2(0, 0), true, ImGuiWindowFlags_NoScrollbar);
  ImGui::BeginDisabled(!open);
  ImGui::SetNextItemWidth(-1);
  const bool enter = ImGui::InputTextWithHint("##msg", composerHint(contact).c_str(), composer_.data(),
                                              composer_.size(), ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::EndDisabled();
  // Sending needs Enter, non-empty text, an open composer and no job running. If a job is running,
  // the typed text stays in the box.
  if (enter && composer_[0] != '\0' && open && snapshot.busy.empty()) {
    const std::string handle = contact.handle;
    const std::string text = composer_.data();
    post("Sending", [handle, text](Core& core) { core.queueMessage(RelayKind::Duz, handle, text); });
    composer_.fill('\0');
    wipeTextInputCopy();  // ImGui's working copy of the text goes with it
    // Enter takes focus away from the input. This hands focus back to it so typing can go on.
    ImGui::SetKeyboardFocusHere(-1);
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

}  // namespace halyx
