// channel_messages.cpp: the sealed messages of a channel. Its viewers read the newest ones with
// their own device's wrap of the current key; members whose roles may type post while the channel
// is not stale, under its current generation. The relay adds the author's username (from the
// token, never from the body) and its own time, and keeps the newest messages of each channel.
#include <nlohmann/json.hpp>

#include "core/wire/json_fields.h"
#include "server/common/api.h"
#include "server/relay/community_calls.h"
#include "server/relay/community_rules.h"
#include "server/relay/relay_api.h"

namespace halyx {
namespace {

// Messages one fetch answers (the newest), and messages a channel keeps.
constexpr std::size_t kChannelPageMessages = 100;
constexpr std::size_t kKeptChannelMessages = 1000;
constexpr std::size_t kIvSize = 12;
constexpr std::size_t kTagSize = 16;

}  // namespace

TunnelAnswer RelayApi::getChannelMessages(const ApiRequest& request) {
  auto call = loadAsMember(store_, request.params.at(0), request.caller->mailbox);
  if (!call) return notFound();
  const StoredChannel* channel = channelById(call->community, request.params.at(1));
  if (channel == nullptr || !seesChannel(call->community, *channel, call->caller)) return notFound();
  nlohmann::json wraps = nlohmann::json::array();
  if (const auto wrap = store_.channelWrap(channel->id, channel->gen, request.caller->device)) {
    wraps.push_back({{"blob", wrap->blob}, {"device", wrap->device}});
  }
  nlohmann::json messages = nlohmann::json::array();
  for (const StoredChannelMessage& message : store_.channelMessages(channel->id, kChannelPageMessages)) {
    messages.push_back({{"by", message.by}, {"ct", message.ct}, {"gen", message.gen}, {"id", message.id},
                        {"iv", message.iv}, {"ts", message.ts}});
  }
  return jsonAnswer(200, {{"gen", channel->gen}, {"messages", std::move(messages)}, {"wraps", std::move(wraps)}});
}

TunnelAnswer RelayApi::postChannelMessage(const ApiRequest& request) {
  std::lock_guard lock(communityMutex_);
  auto call = loadAsMember(store_, request.params.at(0), request.caller->mailbox);
  if (!call) return notFound();
  const StoredChannel* channel = channelById(call->community, request.params.at(1));
  if (channel == nullptr || !seesChannel(call->community, *channel, call->caller)) return notFound();
  if (!typesInChannel(call->community, *channel, call->caller)) return forbidden();
  if (channel->stale) return staleAnswer();
  const auto body = parseJsonObject(request.body);
  if (!body) return badRequest();
  const auto iv = wire::textField(*body, "iv");
  const auto ct = wire::textField(*body, "ct");
  const auto gen = wire::int64Field(*body, "gen");
  // A "ct" that is missing or not base64 counts as empty, which is shorter than any tag.
  const std::size_t ctSize = ct ? base64Size(*ct).value_or(0) : 0;
  if (!iv || !gen || base64Size(*iv) != kIvSize || ctSize < kTagSize) return badRequest();
  if (ctSize > policy_.communities.messageBytes) return errorAnswer(413, "too_large");
  if (*gen != channel->gen) return staleAnswer();
  const StoredChannelMessage message{freshCommunityId(), call->caller.user, request.now, *gen, *iv, *ct};
  store_.addChannelMessage(channel->id, message, kKeptChannelMessages);
  return jsonAnswer(200, {{"id", message.id}, {"ts", message.ts}});
}

}  // namespace halyx
