// profiles.cpp: profile pictures, 32 x 32 RGBA pixels each, kept per account and handed out by
// username. An account changes only its own; a caller reads the pictures of the accounts around
// it (its own, the ones it allows, the members of its communities, the authors on the board), a
// set capped and in a fixed order, never the whole user table.
#include <set>
#include <string>
#include <vector>

#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "core/wire/json_fields.h"
#include "server/common/api.h"
#include "server/relay/relay_api.h"
#include "server/relay/validation.h"

namespace halyx {
namespace {

constexpr std::size_t kPictureSize = 32 * 32 * 4;
// Pictures in one answer: about 2.7 MB of base64 at most.
constexpr std::size_t kMaxProfiles = 500;

// Collects mailboxes in the order they are first named, up to kMaxProfiles.
struct Neighbourhood {
  std::vector<std::string> order;
  std::set<std::string> seen;

  bool full() const { return order.size() >= kMaxProfiles; }
  void add(const std::string& mailbox) {
    if (!full() && seen.insert(mailbox).second) order.push_back(mailbox);
  }
};

void addAllowed(Store& store, const std::string& mailbox, Neighbourhood& around) {
  const auto record = store.accountRecord(mailbox, kRequestsRecord);
  const auto json = record ? nlohmann::json::parse(*record, nullptr, false) : nlohmann::json();
  if (!json.is_object() || !json.contains("allow") || !json["allow"].is_array()) return;
  for (const auto& entry : json["allow"]) {
    if (entry.is_string()) around.add(entry.get<std::string>());
  }
}

void addCommunityMembers(Store& store, const std::string& mailbox, Neighbourhood& around) {
  for (const std::string& id : store.communitiesOf(mailbox)) {
    if (around.full()) return;
    const auto community = store.community(id);
    if (!community) continue;
    for (const StoredMember& member : community->members) around.add(member.mailbox);
  }
}

}  // namespace

TunnelAnswer RelayApi::putProfile(const ApiRequest& request) {
  const auto body = parseJsonObject(request.body);
  const auto image = body ? wire::textField(*body, "image") : std::nullopt;
  if (!image) return errorAnswer(400, "invalid_image");
  Bytes pixels;
  try {
    pixels = base64Decode(*image);
  } catch (const CryptoError&) {
    return errorAnswer(400, "invalid_image");
  }
  if (pixels.size() != kPictureSize) return errorAnswer(400, "invalid_image");
  store_.putProfilePicture(request.caller->mailbox, pixels);
  return jsonAnswer(200, nlohmann::json::object());
}

TunnelAnswer RelayApi::deleteProfile(const ApiRequest& request) {
  store_.dropProfilePicture(request.caller->mailbox);
  return jsonAnswer(200, nlohmann::json::object());
}

TunnelAnswer RelayApi::getProfiles(const ApiRequest& request) {
  Neighbourhood around;
  around.add(request.caller->mailbox);
  addAllowed(store_, request.caller->mailbox, around);
  addCommunityMembers(store_, request.caller->mailbox, around);
  for (const StoredPost& post : store_.forumPosts(policy_.forums.listedPosts)) around.add(post.mailbox);
  nlohmann::json avatars = nlohmann::json::object();
  for (const std::string& mailbox : around.order) {
    const auto picture = store_.profilePicture(mailbox);
    if (picture) avatars[picture->first] = base64Encode(picture->second);
  }
  return jsonAnswer(200, {{"avatars", std::move(avatars)}});
}

}  // namespace halyx
