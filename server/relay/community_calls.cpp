// community_calls.cpp: loading a community for a member, refusals, ids and viewer lists.
#include "server/relay/community_calls.h"

#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "core/crypto/random.h"
#include "server/common/api.h"
#include "server/relay/community_rules.h"

namespace halyx {

// The caller is looked up by mailbox in the loaded record; a missing community and a non-member
// both give nullopt, so a route cannot tell the two apart.
std::optional<MemberCall> loadAsMember(Store& store, const std::string& id, const std::string& mailbox) {
  auto community = store.community(id);
  if (!community) return std::nullopt;
  const StoredMember* caller = memberByMailbox(*community, mailbox);
  if (caller == nullptr) return std::nullopt;
  // The copy is made before the community is moved, because caller points into community->members
  // and is not read after that vector moves into the result.
  StoredMember copy = *caller;
  return MemberCall{std::move(*community), std::move(copy)};
}

TunnelAnswer notFound() { return errorAnswer(404, "not_found"); }
TunnelAnswer forbidden() { return errorAnswer(403, "forbidden"); }
TunnelAnswer staleAnswer() { return errorAnswer(409, "stale"); }
TunnelAnswer badRequest() { return errorAnswer(400, "bad_request"); }
TunnelAnswer badName() { return errorAnswer(400, "bad_name"); }
TunnelAnswer communityFull() { return errorAnswer(409, "community_full"); }

std::string freshCommunityId() { return randomHex(16); }

std::string freshInviteCode() {
  constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Bytes from 252 up are drawn again, so every character is equally likely.
  constexpr unsigned kUniformBelow = 252;
  std::string code;
  // Each pass draws 32 bytes and keeps those below 252 (7 × 36); byte 40 gives 40 % 36 = 4, 'e'.
  // If a pass keeps fewer bytes than characters are missing, another pass follows.
  while (code.size() < 16) {
    for (const std::uint8_t byte : randomBytes(32)) {
      if (byte < kUniformBelow && code.size() < 16) code.push_back(kAlphabet[byte % kAlphabet.size()]);
    }
  }
  return code;
}

std::optional<std::size_t> base64Size(const std::string& text) {
  try {
    // The whole text is decoded just to count its bytes; only a CryptoError from the decoder
    // becomes nullopt.
    return base64Decode(text).size();
  } catch (const CryptoError&) {
    return std::nullopt;
  }
}

const std::vector<StoredDevice>& DeviceBook::devicesOf(const std::string& mailbox) {
  // The store is read for a mailbox only on its first request; later requests reuse the cached
  // vector, and returned references stay valid because std::map does not move its nodes on
  // insertion.
  auto found = devices_.find(mailbox);
  if (found != devices_.end()) return found->second;
  auto account = store_.account(mailbox);
  // A mailbox with no account is cached as an empty list, so it is not read again and its viewer
  // gets an empty devices array.
  return devices_.emplace(mailbox, account ? std::move(account->devices) : std::vector<StoredDevice>{}).first->second;
}

nlohmann::json viewersJson(DeviceBook& book, const StoredCommunity& community, const StoredChannel& channel) {
  nlohmann::json viewers = nlohmann::json::array();
  for (const StoredMember* viewer : viewersOf(community, channel)) {
    nlohmann::json devices = nlohmann::json::array();
    for (const StoredDevice& device : book.devicesOf(viewer->mailbox)) {
      devices.push_back({{"dsk", base64Encode(device.dsk)}, {"id", device.id}});
    }
    viewers.push_back({{"devices", std::move(devices)}, {"user", viewer->user}});
  }
  return viewers;
}

}  // namespace halyx
