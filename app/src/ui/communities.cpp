// communities.cpp: the Communities page: the communities this account belongs to, their channels,
// creating and joining communities, and the selections the page keeps across refreshes. The room
// (a channel's chat, or its roles and access) is drawn by community_room.cpp.
#include <imgui.h>

#include <string>

#include "appearance/appearance.h"
#include "ui/app.h"
#include "ui/widgets.h"

namespace halyx {
namespace {

// A linear search returning a pointer into the snapshot, or null when no community has that id.
const Community* communityById(const std::vector<Community>& communities, const std::string& id) {
  for (const Community& community : communities) {
    if (community.id == id) return &community;
  }
  return nullptr;
}

// The same search over one community's channels.
const Channel* channelById(const Community& community, const std::string& id) {
  for (const Channel& channel : community.channels) {
    if (channel.id == id) return &channel;
  }
  return nullptr;
}

// "* #name" for a channel only selected roles receive, "# name" for one every member receives.
std::string channelLine(const Channel& channel) {
  return (channel.hidden ? "* #" : "# ") + channel.name;
}

}  // namespace

// Selections are adopted and repaired before the pointers are taken, so the columns see this
// frame's fallbacks. At 680*s of width or more the page shows three columns: 180*s, 200*s and the
// rest, with 8*s gaps. Narrower windows stack them with separators.
void App::drawCommunities(const Snapshot& snapshot) {
  adoptCommunitySelection(snapshot);
  const Community* community = communityById(snapshot.communities, selectedCommunity_);
  const Channel* channel = community == nullptr ? nullptr : channelById(*community, selectedChannel_);

  const float s = effectiveScale();
  if (ImGui::GetContentRegionAvail().x >= 680 * s) {
    ImGui::BeginChild("communities", ImVec2(180 * s, 0), false);
    drawCommunityColumn(snapshot);
    ImGui::EndChild();
    ImGui::SameLine(0, 8 * s);
    ImGui::BeginChild("channels", ImVec2(200 * s, 0), false);
    drawChannelColumn(snapshot, community);
    ImGui::EndChild();
    ImGui::SameLine(0, 8 * s);
    ImGui::BeginChild("room", ImVec2(0, 0), false);
    drawCommunityRoom(snapshot, community, channel);
    ImGui::EndChild();
    return;
  }
  drawCommunityColumn(snapshot);
  ImGui::Separator();
  drawChannelColumn(snapshot, community);
  ImGui::Separator();
  drawCommunityRoom(snapshot, community, channel);
}

// Takes up what the last create, join or add-channel job made, falls back to the first community
// and channel when a selection is gone, and opens a newly selected channel on the Core once.
void App::adoptCommunitySelection(const Snapshot& snapshot) {
  // A created or joined community is adopted only once, recorded in seenCreatedCommunity_. Later
  // frames carrying the same id therefore do not undo a selection the user made since.
  if (!snapshot.createdCommunityId.empty() && snapshot.createdCommunityId != seenCreatedCommunity_) {
    seenCreatedCommunity_ = snapshot.createdCommunityId;
    selectedCommunity_ = snapshot.createdCommunityId;
  }
  if (!snapshot.createdChannelId.empty() && snapshot.createdChannelId != seenCreatedChannel_) {
    seenCreatedChannel_ = snapshot.createdChannelId;
    selectedChannel_ = snapshot.createdChannelId;
    openedChannel_ = snapshot.createdChannelId;  // adding a channel already opened it on the Core
  }

  // When the selected community is gone, the first community is chosen. With none left, the
  // selection becomes empty.
  const Community* community = communityById(snapshot.communities, selectedCommunity_);
  if (community == nullptr) {
    community = snapshot.communities.empty() ? nullptr : &snapshot.communities.front();
    selectedCommunity_ = community == nullptr ? std::string() : community->id;
  }
  // A community without channels clears the channel selection. A selected channel missing from the
  // community falls back to its first channel.
  if (community == nullptr || community->channels.empty()) {
    selectedChannel_.clear();
  } else if (channelById(*community, selectedChannel_) == nullptr) {
    selectedChannel_ = community->channels.front().id;
  }

  // A channel picked while another job runs is opened once that job is done, so its messages are
  // always fetched.
  if (selectedChannel_ == openedChannel_) return;
  // Clearing openedChannel_ too means picking the same channel again later opens it again.
  if (selectedChannel_.empty()) {
    openedChannel_.clear();
    return;
  }
  // While busy, openedChannel_ is left unchanged, so the mismatch persists and the open is posted
  // on the first idle frame.
  if (!snapshot.busy.empty()) return;
  openedChannel_ = selectedChannel_;
  const std::string id = selectedChannel_;
  post("Opening channel", [id](Core& core) { core.openChannel(id); });
}

// The create and join jobs write the resulting id into the worker's results under
// createdCommunityId. That is the name adoptCommunitySelection reads from the snapshot.
void App::drawCommunityColumn(const Snapshot& snapshot) {
  const bool idle = snapshot.busy.empty();
  Worker* worker = &worker_;

  ImGui::SetNextItemWidth(-1);
  ImGui::InputTextWithHint("##cname", "Community name", communityName_.data(), communityName_.size());
  // Create is disabled while a job runs. Join below stays clickable, but its click is ignored
  // while busy.
  ImGui::BeginDisabled(!idle);
  if (ImGui::Button("Create community", ImVec2(-1, 0))) {
    const std::string name = communityName_.data();
    post("Creating community", [worker, name](Core& core) {
      worker->results().createdCommunityId = core.createCommunity(name);
    });
  }
  ImGui::EndDisabled();

  ImGui::SetNextItemWidth(-1);
  ImGui::InputTextWithHint("##invite", "Invite code", inviteCode_.data(), inviteCode_.size());
  if (ImGui::Button("Join", ImVec2(-1, 0)) && idle) {
    const std::string code = inviteCode_.data();
    post("Joining community", [worker, code](Core& core) {
      worker->results().createdCommunityId = core.joinCommunity(code);
    });
  }

  ImGui::Spacing();
  if (snapshot.communities.empty()) {
    mutedText("No communities yet.");
    return;
  }
  for (const Community& community : snapshot.communities) {
    ImGui::PushID(community.id.c_str());
    if (ImGui::Selectable(community.name.c_str(), community.id == selectedCommunity_)) {
      // Only the id changes here. Next frame, the old channel is not found in the new community,
      // so adoptCommunitySelection moves to its first channel.
      selectedCommunity_ = community.id;
    }
    ImGui::PopID();
  }
}

void App::drawChannelColumn(const Snapshot& snapshot, const Community* community) {
  if (community == nullptr) {
    ImGui::TextWrapped("Create a community or join one.");
    return;
  }
  const bool idle = snapshot.busy.empty();
  const std::string& self = snapshot.state.identity.handle;
  // Ownership is decided by comparing the owner's handle with this account's handle.
  if (community->owner == self) {
    ImGui::TextUnformatted("You own this");
  } else {
    mutedText(("Owner @" + community->owner).c_str());
  }

  const std::string communityId = community->id;
  Worker* worker = &worker_;
  // The add-channel controls depend on this account's kManageChannels bit in the community.
  if ((community->perms & kManageChannels) != 0) {
    ImGui::SetNextItemWidth(-1);
    ImGui::InputTextWithHint("##chname", "Channel name", channelName_.data(), channelName_.size());
    if (ImGui::Button("Add channel", ImVec2(-1, 0)) && idle) {
      const std::string name = channelName_.data();
      post("Adding channel", [worker, communityId, name](Core& core) {
        worker->results().createdChannelId = core.createChannel(communityId, name);
      });
    }
  }

  ImGui::Spacing();
  for (const Channel& channel : community->channels) {
    ImGui::PushID(channel.id.c_str());
    // Hidden channels are marked with "* #" so they stand out in the list.
    if (ImGui::Selectable(channelLine(channel).c_str(), channel.id == selectedChannel_)) {
      selectedChannel_ = channel.id;
    }
    ImGui::PopID();
  }

  ImGui::Spacing();
  if ((community->perms & (kManageRoles | kManageChannels)) != 0) {
    // rolesOpen_ is read by drawCommunityRoom. It only has an effect while the account still holds
    // one of these two permissions.
    if (ImGui::Button(rolesOpen_ ? "Back to chat" : "Roles and access", ImVec2(-1, 0))) rolesOpen_ = !rolesOpen_;
  }
  // The button is drawn only with the invite permission, and a click while busy is ignored.
  if ((community->perms & kInviteAndRemove) != 0 && ImGui::Button("Create invite", ImVec2(-1, 0)) && idle) {
    post("Creating invite", [communityId](Core& core) { core.createInvite(communityId); });
  }
  if (!community->inviteCode.empty()) ImGui::Text("Invite code: %s", community->inviteCode.c_str());
}

}  // namespace halyx
