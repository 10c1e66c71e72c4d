// community_calls.h: what the relay's community routes share: the community as one of its members
// reaches it, the refusals they answer with, fresh ids and invite codes, decoded ciphertexts, and
// the viewers of a channel with the devices of each viewer's current signed device list.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/wire/tunnel.h"
#include "server/common/store.h"

namespace halyx {

// A community and the member making the call (a copy, so the record may change under it).
struct MemberCall {
  StoredCommunity community;
  StoredMember caller;
};

// The community `id` when `mailbox` is one of its members; a community the caller is not in is
// answered as if it did not exist.
std::optional<MemberCall> loadAsMember(Store& store, const std::string& id, const std::string& mailbox);

TunnelAnswer notFound();   // 404 not_found: no such community, channel, role or member for this caller
TunnelAnswer forbidden();  // 403 forbidden: the caller lacks the permission bit or is not allowed at all
TunnelAnswer staleAnswer();  // 409 stale: the channel waits for a new key, or the call's generation or viewers are old
TunnelAnswer badRequest();  // 400 bad_request: a malformed body
TunnelAnswer badName();     // 400 bad_name: a name outside the name rule
TunnelAnswer communityFull();  // 409 community_full: a member, channel or role limit is reached

// 32 lowercase hex characters from 16 random bytes: the ids of communities, roles, channels and
// channel messages.
std::string freshCommunityId();

// 16 characters of a-z and 0-9 drawn uniformly (about 82 bits).
std::string freshInviteCode();

// The decoded size of strict base64 `text`, or nothing when it is not.
std::optional<std::size_t> base64Size(const std::string& text);

// The devices of accounts' current signed device lists, each account read once per call.
class DeviceBook {
 public:
  explicit DeviceBook(Store& store) : store_(store) {}
  const std::vector<StoredDevice>& devicesOf(const std::string& mailbox);

 private:
  Store& store_;
  std::map<std::string, std::vector<StoredDevice>> devices_;
};

// [{"user", "devices": [{"id", "dsk"}, ...]}, ...] for the channel's viewers.
nlohmann::json viewersJson(DeviceBook& book, const StoredCommunity& community, const StoredChannel& channel);

}  // namespace halyx
