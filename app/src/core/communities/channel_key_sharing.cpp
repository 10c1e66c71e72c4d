// channel_key_sharing.cpp: channel keys made and shared: a new channel's first key, the current
// key handed out to devices that have none yet, and rotation to a new generation. Every wrap goes
// only to a device that the viewer's signed device list confirms.
#include <set>
#include <stdexcept>

#include "core/account/names.h"
#include "core/communities/channel_crypto.h"
#include "core/communities/community_relay.h"
#include "core/communities/viewer_check.h"
#include "core/core.h"
#include "core/crypto/random.h"
#include "core/relay/relay_call.h"
#include "core/relay/relay_error.h"

namespace halyx {
namespace {

struct Wraps {
  nlohmann::json entries = nlohmann::json::array();
  std::vector<std::string> devices;  // in the order of the entries
};

// Wrap entries of `key` for the confirmed devices of `viewers`; with `skip`, each device at most
// once and none already in it (the set grows with each entry), and only viewers with such a
// device are checked at all.
Wraps wrapsFor(Core& core, const std::string& channelId, std::int64_t gen, ByteView key,
               const std::vector<ChannelViewer>& viewers, std::set<std::string>* skip) {
  Wraps wraps;
  for (const ChannelViewer& viewer : viewers) {
    if (!isValidUsername(viewer.user)) continue;
    ChannelViewer wanted{viewer.user, {}};
    for (const ViewerDevice& device : viewer.devices) {
      if (skip == nullptr || !skip->contains(device.id)) wanted.devices.push_back(device);
    }
    if (wanted.devices.empty() && skip != nullptr) continue;
    for (const ViewerDevice& device : checkedViewerDevices(core, wanted)) {
      if (skip != nullptr && !skip->insert(device.id).second) continue;
      wraps.entries.push_back({{"blob", wrapChannelKey(channelId, gen, device.id, device.dsk, key)},
                               {"device", device.id},
                               {"user", viewer.user}});
      wraps.devices.push_back(device.id);
    }
  }
  return wraps;
}

std::string keysPath(const std::string& communityId, const std::string& channelId, const char* last) {
  return communityPath(communityId, "/channels/" + channelId + "/" + last);
}

}  // namespace

void Core::uploadNewChannelKey(const std::string& communityId, const std::string& channelId, std::int64_t gen,
                               const std::vector<ChannelViewer>& viewers) {
  requireCommunityAccount(*this, false);
  if (!isValidMailboxCode(communityId) || !isValidMailboxCode(channelId)) {
    throw std::runtime_error("That channel is hidden from this account.");
  }
  const SecretBytes key = randomSecretBytes(kChannelKeyBytes);
  const Wraps wraps = wrapsFor(*this, channelId, gen, key, viewers, nullptr);
  callCommunityRelay(*this, "POST", keysPath(communityId, channelId, "keys"),
                     nlohmann::json{{"gen", gen}, {"wraps", wraps.entries}});
  storeChannelKey(state_.channelKeys, channelId, gen, key);
  save();
}

void Core::distributeChannelKeys() {
  requireCommunityAccount(*this, false);
  for (Community& community : communities_) {
    for (Channel& channel : community.channels) {
      const SecretBytes* key = channelKey(state_.channelKeys, channel.id, channel.gen);
      if (channel.stale || key == nullptr) continue;
      std::set<std::string> holders(channel.wrapped.begin(), channel.wrapped.end());
      const Wraps wraps = wrapsFor(*this, channel.id, channel.gen, *key, channel.viewers, &holders);
      if (wraps.devices.empty()) continue;
      const HttpResponse answer = relayCall(*this, RelayKind::Duz, "POST", keysPath(community.id, channel.id, "keys"),
                                            nlohmann::json{{"gen", channel.gen}, {"wraps", wraps.entries}});
      // A refused upload is tried again at the next refresh, as the wrapped list did not grow.
      if (!relaySucceeded(answer)) continue;
      channel.wrapped.insert(channel.wrapped.end(), wraps.devices.begin(), wraps.devices.end());
    }
  }
}

void Core::rotateChannelKey(const std::string& communityId, const std::string& channelId) {
  requireCommunityAccount(*this, false);
  Community* community = findCommunity(communities_, communityId);
  if (community == nullptr) throw std::runtime_error("That community is gone");
  const Channel* channel = findChannel(*community, channelId);
  if (channel == nullptr) throw std::runtime_error("That channel is hidden from this account.");
  if ((community->perms & kManageChannels) == 0) throw std::runtime_error("You do not have a role that can do that.");
  const std::int64_t gen = channel->gen + 1;
  const std::vector<ChannelViewer> viewers = channel->viewers;
  const SecretBytes key = randomSecretBytes(kChannelKeyBytes);
  const Wraps wraps = wrapsFor(*this, channelId, gen, key, viewers, nullptr);
  if (wraps.devices.empty()) throw std::runtime_error("Nobody in this channel has a device key yet.");
  callCommunityRelay(*this, "POST", keysPath(communityId, channelId, "rotate"),
                     nlohmann::json{{"gen", gen}, {"wraps", wraps.entries}});
  storeChannelKey(state_.channelKeys, channelId, gen, key);
  save();
}

}  // namespace halyx
