// community_operations.cpp: the community list refresh and every management operation: creating,
// joining and deleting communities, invites, channels and their access, roles and members.
#include <algorithm>
#include <stdexcept>

#include "core/account/names.h"
#include "core/communities/community_list.h"
#include "core/communities/community_relay.h"
#include "core/core.h"
#include "core/relay/relay_call.h"
#include "core/relay/relay_error.h"
#include "core/relay/relay_registration.h"

namespace halyx {
namespace {

constexpr const char* kBadName = "Use 3-32 letters, numbers, spaces, or hyphens";
constexpr const char* kHiddenChannel = "That channel is hidden from this account.";
constexpr std::size_t kInviteCodeSize = 16;

// The generation is clamped to at least 1. A missing "gen" or 0 gives 1, and 3 stays 3.
std::int64_t generationOf(const nlohmann::json& body) { return std::max<std::int64_t>(1, answerInteger(body, "gen", 1)); }

std::vector<ChannelViewer> viewersOf(const nlohmann::json& body) {
  const auto found = body.find("viewers");
  // Without "viewers" no wraps are made, and the new key is posted with an empty wraps list.
  return found == body.end() ? std::vector<ChannelViewer>{} : parseViewers(*found);
}

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    // Lowercases ASCII letters only; other bytes, including those above 127, stay as they are.
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return text;
}

}  // namespace

void Core::refreshCommunities(bool quiet) {
  requireCommunityAccount(*this, false);
  // In quiet mode every failure up to the list parse returns silently. Otherwise it throws.
  if (!hostedRelayEnabled(*this)) {
    if (quiet) return;
    throw std::runtime_error("no relay is configured");
  }
  // Registration comes before the first relay call when this account is not yet registered there.
  if (!isRegistered(RelayKind::Duz)) registerOnRelay(*this, RelayKind::Duz);
  const HttpResponse answer = relayCall(*this, RelayKind::Duz, "GET", "/v1/communities", std::nullopt);
  if (!relaySucceeded(answer)) {
    if (quiet) return;
    throw std::runtime_error(communityErrorText(answer));
  }
  const nlohmann::json body = answerJson(answer);
  if (body.is_discarded()) {
    if (quiet) return;
    throw std::runtime_error("Community list was unreadable");
  }
  // The list is replaced by a fresh parse; the old list lends only invite codes and messages.
  // Pointers into the old list are invalid after this.
  communities_ = parseCommunities(body, communities_);
  // Runs one step and swallows its exception only in quiet mode; otherwise the exception
  // propagates.
  const auto quietly = [quiet](const auto& step) {
    try {
      step();
    } catch (const std::exception&) {
      if (!quiet) throw;
    }
  };
  // Distribution runs on each refresh, after the new list is in place. Devices that newly appear
  // among a channel's viewers get their wraps here.
  quietly([this] { distributeChannelKeys(); });
  if (selectedChannel_.empty()) return;
  const auto holder = std::find_if(communities_.begin(), communities_.end(),
                                   [this](Community& community) { return findChannel(community, selectedChannel_); });
  if (holder == communities_.end()) {
    // The selected channel is no longer in any community, so the selection is cleared and no fetch
    // is made.
    selectedChannel_.clear();
    return;
  }
  const std::string communityId = holder->id;
  quietly([&] { fetchChannelMessages(communityId, selectedChannel_); });
}

std::string Core::createCommunity(const std::string& name) {
  requireCommunityAccount(*this, true);
  const std::string trimmed = trimSpace(name);
  if (!isValidCommunityName(trimmed)) throw std::runtime_error(kBadName);
  const nlohmann::json body = answerJson(callCommunityRelay(*this, "POST", "/v1/communities", nlohmann::json{{"name", trimmed}}));
  const std::string id = answerText(body, "id");
  if (!isValidMailboxCode(id)) throw std::runtime_error(kUnreadableAnswer);
  const auto channels = body.find("channels");
  if (channels != body.end() && channels->is_array()) {
    for (const nlohmann::json& channel : *channels) {
      if (!channel.is_object() || !isValidMailboxCode(answerText(channel, "id"))) continue;
      // Each channel made with the community gets a fresh key wrapped for its viewers. A failed
      // upload throws, and the remaining channels, the save and the refresh are skipped.
      uploadNewChannelKey(id, answerText(channel, "id"), generationOf(channel), viewersOf(channel));
    }
  }
  save();
  refreshCommunities(false);
  return id;
}

std::string Core::joinCommunity(const std::string& code) {
  requireCommunityAccount(*this, true);
  // The code is trimmed and lowercased before the length check; e.g. " ABCD1234EFGH5678 " becomes
  // 16 lowercase characters.
  const std::string typed = lowered(trimSpace(code));
  if (typed.size() != kInviteCodeSize) throw std::runtime_error("Enter the 16 character invite code");
  const nlohmann::json body =
      answerJson(callCommunityRelay(*this, "POST", "/v1/communities/join", nlohmann::json{{"code", typed}}));
  const std::string id = answerText(body, "id");
  // The id is returned without a local check and may be empty.
  refreshCommunities(false);
  return id;
}

std::string Core::createInvite(const std::string& communityId) {
  requireCommunityAccount(*this, false);
  if (!isValidMailboxCode(communityId)) throw std::runtime_error("That community is gone");
  const nlohmann::json body = answerJson(callCommunityRelay(*this, "POST", communityPath(communityId, "/invites")));
  const std::string code = answerText(body, "code");
  if (code.empty()) throw std::runtime_error(kUnreadableAnswer);
  // The code is recorded only on a community already in the list. parseCommunities then carries it
  // across refreshes.
  if (Community* community = findCommunity(communities_, communityId)) community->inviteCode = code;
  return code;
}

void Core::deleteCommunity(const std::string& communityId) {
  requireCommunityAccount(*this, false);
  if (!isValidMailboxCode(communityId)) throw std::runtime_error("That community is gone");
  callCommunityRelay(*this, "DELETE", communityPath(communityId));
  refreshCommunities(false);
}

std::string Core::createChannel(const std::string& communityId, const std::string& name) {
  requireCommunityAccount(*this, true);
  const std::string trimmed = trimSpace(name);
  if (!isValidCommunityName(trimmed) || !isValidMailboxCode(communityId)) throw std::runtime_error(kBadName);
  const nlohmann::json body =
      answerJson(callCommunityRelay(*this, "POST", communityPath(communityId, "/channels"), nlohmann::json{{"name", trimmed}}));
  const std::string id = answerText(body, "id");
  if (!isValidMailboxCode(id)) throw std::runtime_error(kUnreadableAnswer);
  // Uploading before the refresh puts the key in the store, so the refresh's distribution can wrap
  // it for devices that joined later.
  uploadNewChannelKey(communityId, id, generationOf(body), viewersOf(body));
  save();
  refreshCommunities(false);
  // Selects the new channel and fetches its messages.
  openChannel(id);
  return id;
}

void Core::deleteChannel(const std::string& communityId, const std::string& channelId) {
  requireCommunityAccount(*this, false);
  if (!isValidMailboxCode(communityId) || !isValidMailboxCode(channelId)) {
    throw std::runtime_error("That channel is gone");
  }
  callCommunityRelay(*this, "DELETE", communityPath(communityId, "/channels/" + channelId));
  if (selectedChannel_ == channelId) selectedChannel_.clear();
  refreshCommunities(false);
}

void Core::setChannelAccess(const std::string& communityId, const std::string& channelId,
                            const std::vector<RoleAccess>& access) {
  requireCommunityAccount(*this, false);
  // An empty access list is refused locally, with the hidden-channel words.
  if (!isValidMailboxCode(communityId) || !isValidMailboxCode(channelId) || access.empty()) {
    throw std::runtime_error(kHiddenChannel);
  }
  nlohmann::json list = nlohmann::json::array();
  for (const RoleAccess& entry : access) list.push_back({{"role", entry.role}, {"see", entry.see}, {"type", entry.type}});
  const nlohmann::json body = answerJson(callCommunityRelay(
      *this, "PUT", communityPath(communityId, "/channels/" + channelId + "/access"), nlohmann::json{{"access", list}}));
  // The refresh comes first, so rotateChannelKey reads the current generation and viewers. The
  // second refresh then picks up the new generation.
  const bool nowStale = answerFlag(body, "stale");
  refreshCommunities(false);
  if (!nowStale) return;
  // Throws for an account without the manage-channels bit, after the access change has already
  // been accepted.
  rotateChannelKey(communityId, channelId);
  refreshCommunities(false);
}

void Core::createRole(const std::string& communityId, const std::string& name, int perms) {
  requireCommunityAccount(*this, false);
  const std::string trimmed = trimSpace(name);
  if (!isValidCommunityName(trimmed) || !isValidMailboxCode(communityId)) throw std::runtime_error(kBadName);
  // The permission bits are sent as given; the relay decides whether they are accepted.
  callCommunityRelay(*this, "POST", communityPath(communityId, "/roles"), nlohmann::json{{"name", trimmed}, {"perms", perms}});
  refreshCommunities(false);
}

void Core::setRolePerms(const std::string& communityId, const std::string& roleId, int perms) {
  requireCommunityAccount(*this, false);
  if (!isValidMailboxCode(communityId) || !isValidMailboxCode(roleId)) throw std::runtime_error("That role is gone");
  callCommunityRelay(*this, "PUT", communityPath(communityId, "/roles/" + roleId), nlohmann::json{{"perms", perms}});
  refreshCommunities(false);
}

void Core::setMemberRole(const std::string& communityId, const std::string& user, const std::string& roleId,
                         bool add) {
  requireCommunityAccount(*this, false);
  if (!isValidMailboxCode(communityId) || !isValidMailboxCode(roleId) || !isValidUsername(user)) {
    throw std::runtime_error("That member is gone");
  }
  const std::string roles = communityPath(communityId, "/members/" + user + "/roles");
  if (add) {
    callCommunityRelay(*this, "POST", roles, nlohmann::json{{"role", roleId}});
  } else {
    callCommunityRelay(*this, "DELETE", roles + "/" + roleId);
  }
  refreshCommunities(false);
  // Channels made stale by the role change are rotated, and the list is refreshed again.
  rotateStaleChannels(communityId);
}

void Core::removeMember(const std::string& communityId, const std::string& user) {
  requireCommunityAccount(*this, false);
  if (!isValidMailboxCode(communityId) || !isValidUsername(user)) throw std::runtime_error("That member is gone");
  callCommunityRelay(*this, "DELETE", communityPath(communityId, "/members/" + user));
  refreshCommunities(false);
  rotateStaleChannels(communityId);
}

void Core::rotateStaleChannels(const std::string& communityId) {
  requireCommunityAccount(*this, false);
  const Community* community = findCommunity(communities_, communityId);
  if (community == nullptr) return;
  // Without the manage-channels bit nothing is rotated, but the list is still refreshed.
  if ((community->perms & kManageChannels) != 0) {
    std::vector<std::string> stale;
    for (const Channel& channel : community->channels) {
      if (channel.stale) stale.push_back(channel.id);
    }
    // Each channel is rotated with its own call. A failure throws, leaving later channels stale
    // and skipping the final refresh.
    for (const std::string& channelId : stale) rotateChannelKey(communityId, channelId);
  }
  // Picks up the new generations; it runs even when nothing was rotated.
  refreshCommunities(false);
}

}  // namespace halyx
