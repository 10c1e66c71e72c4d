// community_room.cpp: the room of the Communities page: the selected channel's encrypted chat with
// its composer, or, for managers, the community's roles, the channel's access per role and the
// people with their roles.
#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "appearance/appearance.h"
#include "ui/app.h"
#include "ui/widgets.h"

namespace halyx {
namespace {

// The built-in role every member holds is always shown by this name.
std::string roleLabel(const CommunityRole& role) { return role.everyone ? "everyone" : role.name; }

// Returns the role's entry in the channel's access list. A role with no entry is returned as an
// entry with both see and type off.
RoleAccess accessOf(const Channel& channel, const std::string& roleId) {
  for (const RoleAccess& access : channel.access) {
    if (access.role == roleId) return access;
  }
  return RoleAccess{roleId, false, false};
}

// The channel's access list with one role's entry replaced (or added).
std::vector<RoleAccess> withAccess(const Channel& channel, const RoleAccess& changed) {
  // Works on a copy so the snapshot's channel is untouched. The whole list is what gets posted.
  std::vector<RoleAccess> access = channel.access;
  const auto found = std::find_if(access.begin(), access.end(),
                                  [&](const RoleAccess& entry) { return entry.role == changed.role; });
  // Appends the entry when the role had none, otherwise overwrites it.
  if (found == access.end()) {
    access.push_back(changed);
  } else {
    *found = changed;
  }
  return access;
}

bool holdsRole(const CommunityMember& member, const std::string& roleId) {
  return std::find(member.roles.begin(), member.roles.end(), roleId) != member.roles.end();
}

// A checkbox label paired with the permission bit it toggles.
struct PermBox {
  const char* label;
  int bit;
};

// The first entry starts a row and the rest follow on the same line, so the order here is the
// on-screen order.
constexpr PermBox kPermBoxes[] = {
    {"Manage channels", kManageChannels},
    {"Manage roles", kManageRoles},
    {"Invite and remove", kInviteAndRemove},
};

}  // namespace

void App::drawCommunityRoom(const Snapshot& snapshot, const Community* community, const Channel* channel) {
  if (community == nullptr || channel == nullptr) {
    mutedText("Pick a channel.");
    return;
  }
  // The roles view is only for those who may change something there; anyone else sees the chat.
  const bool manager = (community->perms & (kManageRoles | kManageChannels)) != 0;
  // rolesOpen_ alone is not enough: once the account loses both manager permissions, the chat
  // shows even with the toggle on.
  if (rolesOpen_ && manager) {
    drawRolesAndAccess(snapshot, *community, *channel);
  } else {
    drawChannelChat(snapshot, *community, *channel);
  }
}

// Shows the roles with their permission boxes, then this channel's access per role, then the
// people. For the owner, a delete button follows.
void App::drawRolesAndAccess(const Snapshot& snapshot, const Community& community, const Channel& channel) {
  const bool idle = snapshot.busy.empty();
  const std::string communityId = community.id;
  const bool manageRoles = (community.perms & kManageRoles) != 0;

  if (manageRoles) {
    ImGui::SetNextItemWidth(-1);
    ImGui::InputTextWithHint("##rname", "Role name", roleName_.data(), roleName_.size());
    if (ImGui::Button("Add role") && idle) {
      const std::string name = roleName_.data();
      // A new role starts with no permissions.
      post("Adding role", [communityId, name](Core& core) { core.createRole(communityId, name, 0); });
    }
  }
  for (const CommunityRole& role : community.roles) {
    ImGui::PushID(role.id.c_str());
    ImGui::TextUnformatted(roleLabel(role).c_str());
    // The built-in everyone role gets no permission boxes.
    if (manageRoles && !role.everyone) {
      // The boxes go under the name: a name may take up to 32 characters.
      ImGui::Indent();
      for (const PermBox& box : kPermBoxes) {
        // The checkbox only flips this local copy. The posted value is role.perms with that one
        // bit flipped. Example: a role with Manage channels and Manage roles, clicked on Manage
        // roles, posts Manage channels alone. A click while busy is dropped, and the next frame
        // redraws the box from the unchanged perms.
        bool on = (role.perms & box.bit) != 0;
        if (box.bit != kPermBoxes[0].bit) ImGui::SameLine();
        if (ImGui::Checkbox(box.label, &on) && idle) {
          const std::string roleId = role.id;
          const int perms = role.perms ^ box.bit;
          post("Saving role", [communityId, roleId, perms](Core& core) { core.setRolePerms(communityId, roleId, perms); });
        }
      }
      ImGui::Unindent();
    }
    ImGui::PopID();
  }

  if ((community.perms & kManageChannels) != 0) {
    ImGui::Separator();
    ImGui::Text("This channel  #%s", channel.name.c_str());
    const std::string channelId = channel.id;
    ImGui::PushID("access");
    for (const CommunityRole& role : community.roles) {
      ImGui::PushID(role.id.c_str());
      // Starts from the role's current access, and the checkboxes write straight into this copy.
      RoleAccess changed = accessOf(channel, role.id);
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(roleLabel(role).c_str());
      ImGui::SameLine();
      const bool seeClicked = ImGui::Checkbox("See", &changed.see);
      ImGui::SameLine();
      const bool typeClicked = ImGui::Checkbox("Type", &changed.type);
      // Either box posts the channel's whole access list, with this role's entry replaced or
      // added.
      if ((seeClicked || typeClicked) && idle) {
        const std::vector<RoleAccess> access = withAccess(channel, changed);
        post("Saving channel access", [communityId, channelId, access](Core& core) {
          core.setChannelAccess(communityId, channelId, access);
        });
      }
      ImGui::PopID();
    }
    ImGui::PopID();
    ImGui::TextWrapped(
        "Member can type in general. Everyone can read announcements, and only Announcer can type there. Each box "
        "is that role in this channel. The owner can always see and type.");
  }

  ImGui::Separator();
  drawCommunityPeople(snapshot, community);
  // Only the owner gets the delete button.
  if (community.owner == snapshot.state.identity.handle) {
    ImGui::Separator();
    if (ImGui::Button("Delete community") && idle) {
      post("Deleting community", [communityId](Core& core) { core.deleteCommunity(communityId); });
    }
  }
}

// Lists each member with an owner mark. A manager of roles can tick roles on non-owners. Each
// member also gets the one exit button allowed for them, if any.
void App::drawCommunityPeople(const Snapshot& snapshot, const Community& community) {
  const bool idle = snapshot.busy.empty();
  const std::string communityId = community.id;
  const std::string& self = snapshot.state.identity.handle;
  ImGui::TextUnformatted("People");
  for (const CommunityMember& member : community.members) {
    ImGui::PushID(member.user.c_str());
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(((member.owner ? "owner  @" : "@") + member.user).c_str());
    const std::string user = member.user;
    if (!member.owner && (community.perms & kManageRoles) != 0) {
      for (const CommunityRole& role : community.roles) {
        if (role.everyone) continue;  // every member holds it; it cannot be given or taken
        ImGui::PushID(role.id.c_str());
        bool held = holdsRole(member, role.id);
        ImGui::SameLine();
        // After Checkbox, held is the wanted state, so it is passed on to say whether the role is
        // given or taken.
        if (ImGui::Checkbox(role.name.c_str(), &held) && idle) {
          const std::string roleId = role.id;
          post("Updating role", [communityId, user, roleId, held](Core& core) {
            core.setMemberRole(communityId, user, roleId, held);
          });
        }
        ImGui::PopID();
      }
    }
    // The buttons sit under the name, apart from the role boxes, so a click cannot slip.
    if (user == self && !member.owner) {
      // Leaving is removeMember on this account's own handle. The owner gets no Leave button.
      ImGui::Indent();
      if (ImGui::Button("Leave") && idle) {
        post("Leaving community", [communityId, user](Core& core) { core.removeMember(communityId, user); });
      }
      ImGui::Unindent();
    } else if (user != self && !member.owner && (community.perms & kInviteAndRemove) != 0) {
      ImGui::Indent();
      if (ImGui::Button("Remove") && idle) {
        post("Removing member", [communityId, user](Core& core) { core.removeMember(communityId, user); });
      }
      ImGui::Unindent();
    }
    ImGui::PopID();
  }
}

// Shows the channel header, the message log with follow-to-end scrolling, and the composer. A
// channel manager also gets the delete button, which stays hidden when the community has only this
// channel.
void App::drawChannelChat(const Snapshot& snapshot, const Community& community, const Channel& channel) {
  const float s = effectiveScale();
  const std::string communityId = community.id;
  const std::string channelId = channel.id;
  const bool idle = snapshot.busy.empty();
  const bool manageChannels = (community.perms & kManageChannels) != 0;

  ImGui::TextUnformatted(("# " + channel.name).c_str());
  helpMarker(channel.hidden ? "Only selected roles receive this channel. The text is encrypted on this PC."
                            : "Everyone in the community receives this channel. The text is encrypted on this PC.");
  // A stale channel is locked for everyone. Only a channel manager sees the reset button.
  if (channel.stale) {
    wrappedColored(kWarningColor, "This channel is locked until a manager resets the key.");
    if (manageChannels && ImGui::Button("Reset channel key") && idle) {
      // The same access list again: the relay answers that the channel is stale, and the key is
      // rotated for its current readers.
      const std::vector<RoleAccess> access = channel.access;
      post("Saving channel access", [communityId, channelId, access](Core& core) {
        core.setChannelAccess(communityId, channelId, access);
      });
    }
  }

  // 2.4 frame heights are reserved under the log for the composer and the delete button. The log
  // keeps at least 120*s of height even when that overflows the pane.
  const float below = 2.4f * ImGui::GetFrameHeight();
  const float logHeight = std::max(ImGui::GetContentRegionAvail().y - below, 120 * s);
  ImGui::BeginChild("log", ImVec2(0, logHeight), true);
  // The follow-to-end test uses the last frame's scroll with only 4 pixels of slack.
  const bool atEnd = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 4;
  for (const ChannelMessage& message : channel.messages) {
    // A message that cannot be read shows its author only, muted.
    if (message.unreadable) {
      mutedText(("@" + message.by + "  unreadable").c_str());
      continue;
    }
    const std::string author = "@" + message.by;
    if (message.mine) {
      ImGui::TextUnformatted(author.c_str());
    } else {
      mutedText(author.c_str());
    }
    // A wrap position of 0 wraps at the window's right edge.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(message.text.c_str());
    ImGui::PopTextWrapPos();
  }
  if (atEnd) ImGui::SetScrollHereY(1.0f);  // follow new messages while reading the newest
  ImGui::EndChild();

  // Unlike the direct-message composer, this input is disabled while any job runs. It also needs
  // send permission and a channel that is not stale.
  const bool open = channel.send && !channel.stale && idle;
  ImGui::BeginDisabled(!open);
  const float sendWidth = ImGui::CalcTextSize("Send").x + ImGui::GetStyle().FramePadding.x * 2;
  ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - sendWidth - ImGui::GetStyle().ItemSpacing.x,
                                   80 * s));
  const bool enter = ImGui::InputTextWithHint("##cmsg", "Message", channelMessage_.data(), channelMessage_.size(),
                                              ImGuiInputTextFlags_EnterReturnsTrue);
  const bool ready = open && channelMessage_[0] != '\0';
  // Enter takes focus away from the input, so focus is handed back to keep typing.
  if (enter && ready) ImGui::SetKeyboardFocusHere(-1);  // keep typing in the composer after Enter
  ImGui::SameLine();
  const bool send = ImGui::Button("Send");
  ImGui::EndDisabled();
  // Enter and the Send button take the same path, and both need `ready`.
  if ((enter || send) && ready) {
    const std::string text = channelMessage_.data();
    post("Sending", [communityId, channelId, text](Core& core) {
      core.sendChannelMessage(communityId, channelId, text);
    });
    channelMessage_.fill('\0');
    wipeTextInputCopy();  // ImGui's working copy of the text goes with it
  }

  // The button is hidden once the community is down to one channel.
  if (manageChannels && community.channels.size() > 1 && ImGui::Button("Delete channel") && idle) {
    post("Deleting channel", [communityId, channelId](Core& core) { core.deleteChannel(communityId, channelId); });
  }
}

}  // namespace halyx
