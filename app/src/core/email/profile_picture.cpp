// profile_picture.cpp: setting, removing and uploading the own picture, and reading everyone's.
#include "core/email/profile_picture.h"

#include <chrono>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/account/names.h"
#include "core/core.h"
#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "core/relay/relay_call.h"
#include "core/relay/relay_error.h"
#include "core/relay/relay_registration.h"

namespace halyx {
namespace {

// Pictures are read again at most this often.
constexpr std::int64_t kAvatarFetchIntervalMs = 20'000;

void requireUnlocked(const Core& core) {
  if (!core.isUnlocked()) throw std::runtime_error("halyx is locked");
}

// Anything other than a base64 string of exactly kProfilePictureBytes gives nullopt, including
// text that fails to decode.
std::optional<Bytes> decodePicture(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  try {
    Bytes bytes = base64Decode(value.get_ref<const std::string&>());
    if (bytes.size() != kProfilePictureBytes) return std::nullopt;
    return bytes;
  } catch (const CryptoError&) {
    return std::nullopt;
  }
}

// A steady clock keeps the fetch interval unaffected by changes to the wall clock.
std::int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Unlike the shape checks, JSON that fails to parse throws here. Entries with an invalid username
// or an unusable picture are skipped while the rest are kept.
std::optional<std::map<std::string, Bytes>> readProfilePictures(const std::string& body) {
  const nlohmann::json json = nlohmann::json::parse(body);
  if (!json.is_object()) return std::nullopt;
  const auto avatars = json.find("avatars");
  if (avatars == json.end() || !avatars->is_object()) return std::nullopt;
  std::map<std::string, Bytes> pictures;
  for (const auto& [user, value] : avatars->items()) {
    if (!isValidUsername(user)) continue;
    if (auto picture = decodePicture(value)) pictures[user] = std::move(*picture);
  }
  return pictures;
}

// The picture is stored and saved before any network call. Without a registration, registerOnRelay
// runs instead of the upload.
void Core::setProfilePicture(const Bytes& picture) {
  requireUnlocked(*this);
  if (picture.size() != kProfilePictureBytes) throw std::runtime_error("That picture could not be used.");
  state_.avatar = picture;
  // The local map is updated at once, so the own picture shows before the next fetch.
  if (isValidUsername(state_.identity.handle)) avatars_[state_.identity.handle] = picture;
  save();
  if (isRegistered(RelayKind::Duz)) {
    uploadProfilePicture(RelayKind::Duz);
  } else {
    registerOnRelay(*this, RelayKind::Duz);
  }
}

void Core::removeProfilePicture() {
  requireUnlocked(*this);
  state_.avatar.clear();
  avatars_.erase(state_.identity.handle);
  save();
  // Without a registration there is nothing on the relay to delete; the local removal alone
  // stands.
  if (!isRegistered(RelayKind::Duz)) return;
  const HttpResponse response = relayCall(*this, RelayKind::Duz, "DELETE", "/v1/profile", std::nullopt);
  if (!relaySucceeded(response)) throw std::runtime_error("Profile picture: " + describeRelayError(response));
}

void Core::uploadProfilePicture(RelayKind kind) {
  const nlohmann::json body = {{"image", base64Encode(state_.avatar)}};
  const HttpResponse response = relayCall(*this, kind, "PUT", "/v1/profile", body);
  if (!relaySucceeded(response)) throw std::runtime_error("Profile picture: " + describeRelayError(response));
}

void Core::fetchAvatars() { fetchAvatarsAt(steadyMs()); }

// With a fetch at 100000 ms, a call at 115000 returns at once while one at 120000 fetches. The
// time is recorded before the request, so a failed fetch also waits out the interval.
void Core::fetchAvatarsAt(std::int64_t nowMs) {
  if (avatarsFetchedAt_ && nowMs - *avatarsFetchedAt_ < kAvatarFetchIntervalMs) return;
  avatarsFetchedAt_ = nowMs;
  const HttpResponse response = relayCall(*this, RelayKind::Duz, "GET", "/v1/profiles", std::nullopt);
  if (!relaySucceeded(response)) return;
  auto pictures = readProfilePictures(response.body);
  if (!pictures) return;
  // The own stored picture replaces whatever the relay listed under the own handle.
  if (state_.avatar.size() == kProfilePictureBytes && isValidUsername(state_.identity.handle)) {
    (*pictures)[state_.identity.handle] = state_.avatar;
  }
  // The whole map is replaced, so users no longer listed by the relay drop out.
  avatars_ = std::move(*pictures);
}

}  // namespace halyx
