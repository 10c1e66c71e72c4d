// channel_messages.cpp: opening a channel, reading its messages (taking this device's wrap of a
// key it does not hold yet) and sending one.
#include <algorithm>
#include <stdexcept>

#include "core/account/names.h"
#include "core/communities/channel_crypto.h"
#include "core/communities/community_relay.h"
#include "core/core.h"
#include "core/crypto/encoding.h"

namespace halyx {
namespace {

constexpr const char* kHiddenChannel = "That channel is hidden from this account.";
// The limit counts bytes, not characters, so a multi-byte UTF-8 character uses several of the
// 2000.
constexpr std::size_t kMaxChannelText = 2000;

// Text of 1 to 2000 bytes without control characters other than the line feed.
bool isSendableText(const std::string& text) {
  if (text.empty() || text.size() > kMaxChannelText) return false;
  // Refuses C0 control bytes other than the line feed, and DEL (127). Bytes 128 and above pass, so
  // UTF-8 text is accepted.
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 32 && byte != '\n') || byte == 127;
  });
}

// This device's wrap among `wraps`, opened; nothing when there is none that opens.
std::optional<SecretBytes> ownWrappedKey(const Identity& identity, const std::string& channelId, std::int64_t gen,
                                         const nlohmann::json& wraps) {
  // Entries for other devices are skipped. Several entries for this device are tried in order
  // until one opens.
  for (const nlohmann::json& wrap : wraps) {
    if (answerText(wrap, "device") != identity.deviceId) continue;
    const std::string blob = answerText(wrap, "blob");
    Bytes bytes;
    try {
      bytes = base64Decode(blob);
    } catch (const std::exception&) {
      // A blob that is not base64 ends the whole search, even if a later entry for this device
      // would open.
      return std::nullopt;
    }
    if (blob.empty()) return std::nullopt;
    if (auto key = openChannelKeyWrap(channelId, gen, identity.deviceId, bytes, identity.dskPriv)) return key;
  }
  return std::nullopt;
}

// The message starts as unreadable and is marked readable only once its text opens. Every early
// return therefore yields an unreadable entry carrying whatever id, author and time were already
// parsed.
ChannelMessage readMessage(const nlohmann::json& element, const AccountState& state, const std::string& channelId,
                           std::int64_t answerGen) {
  ChannelMessage message;
  message.unreadable = true;
  if (!element.is_object()) return message;
  message.id = answerText(element, "id");
  message.by = answerText(element, "by");
  message.ts = answerInteger(element, "ts", 0);
  // A message counts as mine when its author equals this account's handle.
  message.mine = message.by == state.identity.handle;
  // An element without its own "gen" falls back to the answer's generation. An element from an
  // older generation opens with that older stored key.
  const std::int64_t gen = answerInteger(element, "gen", answerGen);
  const SecretBytes* key = channelKey(state.channelKeys, channelId, gen);
  if (!isValidMailboxCode(message.id) || !isValidUsername(message.by) || key == nullptr) return message;
  auto text = openChannelText(*key, channelId, gen, message.by, answerText(element, "iv"), answerText(element, "ct"));
  if (!text) return message;
  message.text = std::move(*text);
  message.unreadable = false;
  return message;
}

}  // namespace

void Core::openChannel(const std::string& channelId) {
  requireCommunityAccount(*this, false);
  // The selection is set before the lookup. A channel found in no community stays selected without
  // a fetch, and an empty id clears the selection.
  selectedChannel_ = channelId;
  if (channelId.empty()) return;
  for (Community& community : communities_) {
    if (findChannel(community, channelId) == nullptr) continue;
    fetchChannelMessages(community.id, channelId);
    return;
  }
}

void Core::fetchChannelMessages(const std::string& communityId, const std::string& channelId) {
  requireCommunityAccount(*this, false);
  if (!isValidMailboxCode(communityId) || !isValidMailboxCode(channelId)) throw std::runtime_error(kHiddenChannel);
  const HttpResponse answer =
      callCommunityRelay(*this, "GET", communityPath(communityId, "/channels/" + channelId + "/messages"));
  Community* community = findCommunity(communities_, communityId);
  Channel* channel = community == nullptr ? nullptr : findChannel(*community, channelId);
  // The relay call comes first. If the channel left the list in the meantime, the answer is
  // dropped without an error.
  if (channel == nullptr) return;
  const nlohmann::json body = answerJson(answer);
  if (!body.is_object()) throw std::runtime_error(kUnreadableAnswer);
  // A missing generation, or one below 1, falls back to the channel's own; for example, "gen": 0
  // gives channel->gen.
  std::int64_t gen = answerInteger(body, "gen", channel->gen);
  if (gen < 1) gen = channel->gen;
  const auto wraps = body.find("wraps");
  // A wrap is opened only when no key for that generation is held yet, so a stored key is never
  // overwritten here.
  if (wraps != body.end() && wraps->is_array() && channelKey(state_.channelKeys, channelId, gen) == nullptr) {
    if (const auto key = ownWrappedKey(state_.identity, channelId, gen, *wraps)) {
      storeChannelKey(state_.channelKeys, channelId, gen, *key);
      // Saving right away keeps the newly taken key even if reading the messages below fails.
      save();
    }
  }
  std::vector<ChannelMessage> messages;
  if (const auto list = body.find("messages"); list != body.end() && list->is_array()) {
    for (const nlohmann::json& element : *list) messages.push_back(readMessage(element, state_, channelId, gen));
  }
  // The message list is replaced as a whole; elements that do not open appear as unreadable
  // entries rather than vanishing.
  channel->messages = std::move(messages);
}

void Core::sendChannelMessage(const std::string& communityId, const std::string& channelId, const std::string& text) {
  requireCommunityAccount(*this, true);
  // Surrounding whitespace is trimmed first. It does not count toward the limit, and only the
  // trimmed text is sealed and sent.
  const std::string trimmed = trimSpace(text);
  if (!isSendableText(trimmed)) throw std::runtime_error("Write a message of 1 to 2000 characters");
  Community* community = findCommunity(communities_, communityId);
  const Channel* channel = community == nullptr ? nullptr : findChannel(*community, channelId);
  if (channel == nullptr) throw std::runtime_error(kHiddenChannel);
  // The checks run in a fixed order: locked channel, then send permission, then a missing key. The
  // user sees the first thing that blocks sending.
  if (channel->stale) throw std::runtime_error("This channel is locked until a manager resets the key.");
  if (!channel->send) throw std::runtime_error("You do not have a role that can do that.");
  const SecretBytes* key = channelKey(state_.channelKeys, channelId, channel->gen);
  if (key == nullptr) throw std::runtime_error("The channel key is not on this PC yet.");
  // Sealed under channel->gen. A key from a later rotation is used only once a list refresh has
  // raised that generation.
  const SealedChannelText sealed = sealChannelText(*key, channelId, channel->gen, state_.identity.handle, trimmed);
  callCommunityRelay(*this, "POST", communityPath(communityId, "/channels/" + channelId + "/messages"),
                     nlohmann::json{{"ct", sealed.ct}, {"gen", channel->gen}, {"iv", sealed.iv}});
  selectedChannel_ = channelId;
  // Re-fetching shows the sent message as the relay stored it, together with any newer ones.
  fetchChannelMessages(communityId, channelId);
}

}  // namespace halyx
