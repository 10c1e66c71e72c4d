// channel_keys.cpp: the wraps of channel keys. A viewer hands out the current key to viewers'
// devices that have none yet, and a member who manages channels rotates a channel to the next
// generation with a wrap for each reader, which makes it usable again after it went stale. The
// relay never sees a key: it checks only that each wrap goes to a device on a current viewer's
// signed device list, for the right generation, and never replaces a wrap it holds.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/wire/json_fields.h"
#include "server/common/api.h"
#include "server/relay/community_calls.h"
#include "server/relay/community_rules.h"
#include "server/relay/relay_api.h"
#include "server/relay/validation.h"

namespace halyx {
namespace {

// A wrap is the 32-byte encapsulated key and the sealed 32-byte channel key with its 16-byte tag.
constexpr std::size_t kWrapSize = 80;
// Devices an account lists at most: a post never needs more wraps than this per reader.
constexpr std::size_t kMaxDevicesPerAccount = 10;

// {"gen", "wraps": [{"user", "device", "blob"}, ...]} as sent; nothing when malformed.
struct PostedWraps {
  std::int64_t gen = 0;
  std::vector<StoredWrap> wraps;
};

std::optional<PostedWraps> readWraps(const std::string& text, const std::string& channel, std::size_t maxWraps) {
  const auto body = parseJsonObject(text);
  const auto gen = body ? wire::int64Field(*body, "gen") : std::nullopt;
  if (!gen || !body->contains("wraps") || !body->at("wraps").is_array()) return std::nullopt;
  const nlohmann::json& list = body->at("wraps");
  if (list.size() > maxWraps) return std::nullopt;
  PostedWraps posted{*gen, {}};
  for (const nlohmann::json& entry : list) {
    if (!entry.is_object()) return std::nullopt;
    auto user = wire::textField(entry, "user");
    auto device = wire::textField(entry, "device");
    auto blob = wire::textField(entry, "blob");
    if (!user || !device || !blob || !isLowerHexText(*device, 32) || base64Size(*blob) != kWrapSize) {
      return std::nullopt;
    }
    posted.wraps.push_back({channel, *gen, std::move(*device), std::move(*user), std::move(*blob)});
  }
  return posted;
}

// Whether every wrap goes to a device on the current list of the viewer it names.
bool wrapsReachViewers(Store& store, const StoredCommunity& community, const StoredChannel& channel,
                       const std::vector<StoredWrap>& wraps) {
  DeviceBook book(store);
  const auto viewers = viewersOf(community, channel);
  return std::all_of(wraps.begin(), wraps.end(), [&](const StoredWrap& wrap) {
    const auto viewer = std::find_if(viewers.begin(), viewers.end(),
                                     [&wrap](const StoredMember* member) { return member->user == wrap.user; });
    if (viewer == viewers.end()) return false;
    const auto& devices = book.devicesOf((*viewer)->mailbox);
    return std::any_of(devices.begin(), devices.end(), [&wrap](const StoredDevice& d) { return d.id == wrap.device; });
  });
}

}  // namespace

TunnelAnswer RelayApi::postChannelKeys(const ApiRequest& request) {
  std::lock_guard lock(communityMutex_);
  auto call = loadAsMember(store_, request.params.at(0), request.caller->mailbox);
  if (!call) return notFound();
  const StoredChannel* channel = channelById(call->community, request.params.at(1));
  if (channel == nullptr || !seesChannel(call->community, *channel, call->caller)) return notFound();
  const auto posted = readWraps(request.body, channel->id, policy_.communities.members * kMaxDevicesPerAccount);
  if (!posted) return badRequest();
  if (posted->gen != channel->gen || !wrapsReachViewers(store_, call->community, *channel, posted->wraps)) {
    return staleAnswer();
  }
  store_.addChannelWraps(posted->wraps);
  return jsonAnswer(200, nlohmann::json::object());
}

TunnelAnswer RelayApi::postChannelRotate(const ApiRequest& request) {
  std::lock_guard lock(communityMutex_);
  auto call = loadAsMember(store_, request.params.at(0), request.caller->mailbox);
  if (!call) return notFound();
  StoredChannel* channel = channelById(call->community, request.params.at(1));
  if (channel == nullptr || !seesChannel(call->community, *channel, call->caller)) return notFound();
  if ((permsOf(call->community, call->caller) & kManageChannels) == 0) return forbidden();
  const auto posted = readWraps(request.body, channel->id, policy_.communities.members * kMaxDevicesPerAccount);
  if (!posted) return badRequest();
  if (posted->gen != channel->gen + 1 || !wrapsReachViewers(store_, call->community, *channel, posted->wraps)) {
    return staleAnswer();
  }
  channel->gen = posted->gen;
  channel->stale = false;
  store_.saveCommunity(call->community, posted->wraps);
  return jsonAnswer(200, nlohmann::json::object());
}

}  // namespace halyx
